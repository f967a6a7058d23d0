// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RUNNING_TIME_H
#define SENSOR_TILT_LIBUSB_RUNNING_TIME_H

#include <libusb.h>

#include <cstdint>

#include "deadline.h"

// Time the program has spent waiting while it ran, counted in short slices.
// A slice that took far longer than it was given means the program was
// stopped meanwhile (SIGSTOP, Ctrl-Z): it counts as the slice it was meant
// to be, so that a device is never blamed for a pause of ours.
class RunningTime {
public:
    std::int64_t elapsed_ms() const { return elapsed_ms_; }

    // Handles libusb's events for at most one slice; the time counted.
    std::int64_t handle_events(libusb_context* usb, long slice_ms)
    {
        const std::int64_t start = monotonic_ms();
        timeval slice{0, slice_ms * 1000};
        libusb_handle_events_timeout_completed(usb, &slice, nullptr);
        return count(start, slice_ms);
    }

    // Sleeps one slice; the time counted.
    std::int64_t pause(long slice_ms)
    {
        const std::int64_t start = monotonic_ms();
        pause_ms(slice_ms);
        return count(start, slice_ms);
    }

private:
    std::int64_t count(std::int64_t start, long slice_ms)
    {
        const std::int64_t took = monotonic_ms() - start;
        const std::int64_t counted = took < slice_ms ? took : slice_ms;
        elapsed_ms_ += counted;
        return counted;
    }

    std::int64_t elapsed_ms_ = 0;
};

// The slices: short enough that a device leaving or coming back is seen at
// once, and a stop costs the device no more than that.
constexpr long event_slice_ms = 20;
constexpr long look_slice_ms = 10;

#endif
