// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RUNNING_TIME_H
#define SENSOR_TILT_LIBUSB_RUNNING_TIME_H

#include <libusb.h>

#include <cstdint>

#include "deadline.h"

// How much longer than expected an interval may take and still count in
// full: a busy machine (two cores, sanitizers, an emulator) makes a slice,
// and the work around it, late by tens of milliseconds, which count, or a
// limit would stretch without end. Later than this, only a stop of the
// program explains it.
constexpr std::int64_t stop_overrun_ms = 250;

// What an interval expected to last expected_ms, that took took_ms, counts
// for.
inline std::int64_t counted_ms(std::int64_t took_ms, long expected_ms)
{
    return took_ms - expected_ms > stop_overrun_ms ? expected_ms : took_ms;
}

// The count of the time the program has run, from a mark: each count takes
// the whole interval since the one before, so the work between slices
// (listing the bus, submitting, opening) counts as well as the slices. An
// interval that took far longer than its slice means the program was
// stopped meanwhile (SIGSTOP, Ctrl-Z): it counts as the slice alone, so a
// stop of the program costs a device's limits no more than one slice, and a
// late interval no more than stop_overrun_ms over it.
class RunningCount {
public:
    explicit RunningCount(std::int64_t start_ms) : mark_ms_(start_ms) {}

    std::int64_t elapsed_ms() const { return elapsed_ms_; }

    // Counts the interval from the mark until now_ms, which held a slice of
    // slice_ms; what it counted.
    std::int64_t count(std::int64_t now_ms, long slice_ms)
    {
        const std::int64_t counted = counted_ms(now_ms - mark_ms_, slice_ms);
        mark_ms_ = now_ms;
        elapsed_ms_ += counted;
        return counted;
    }

private:
    std::int64_t mark_ms_;
    std::int64_t elapsed_ms_ = 0;
};

// Time the program has run since it was made, counted slice by slice on the
// monotonic clock.
class RunningTime {
public:
    RunningTime() : count_(monotonic_ms()) {}

    std::int64_t elapsed_ms() const { return count_.elapsed_ms(); }

    // Handles libusb's events for at most one slice; the time counted since
    // the last count.
    std::int64_t handle_events(libusb_context* usb, long slice_ms)
    {
        timeval slice{0, slice_ms * 1000};
        libusb_handle_events_timeout_completed(usb, &slice, nullptr);
        return count_.count(monotonic_ms(), slice_ms);
    }

    // Sleeps one slice; the time counted since the last count.
    std::int64_t pause(long slice_ms)
    {
        pause_ms(slice_ms);
        return count_.count(monotonic_ms(), slice_ms);
    }

private:
    RunningCount count_;
};

// The slices: short enough that a device leaving or coming back is seen at
// once, and that an interval late by a stop counts for little.
constexpr long event_slice_ms = 20;
constexpr long look_slice_ms = 10;

#endif
