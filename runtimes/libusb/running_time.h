// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RUNNING_TIME_H
#define SENSOR_TILT_LIBUSB_RUNNING_TIME_H

#include <libusb.h>

#include <cstdint>

#include "deadline.h"

// How much later than its length a slice may end and still count in full:
// a busy machine (two cores, sanitizers) makes slices late by tens of
// milliseconds, which count, or a limit would stretch without end. Later
// than this, only a stop of the program explains it.
constexpr std::int64_t stop_overrun_ms = 250;

// What a slice of slice_ms that took took_ms counts for.
inline std::int64_t counted_ms(std::int64_t took_ms, long slice_ms)
{
    return took_ms - slice_ms > stop_overrun_ms ? slice_ms : took_ms;
}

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
        const std::int64_t counted = counted_ms(monotonic_ms() - start, slice_ms);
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
