// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RUNNING_TIME_H
#define SENSOR_TILT_LIBUSB_RUNNING_TIME_H

#include <libusb.h>

#include <cstdint>

#include "monotonic_clock.h"

// Every interval counts as long as it took on the clock, the work between
// slices included: a throttled machine (a CPU quota, a busy single-board
// computer) holds a runnable program back for up to a scheduler period, and
// that time must count, or a limit would stretch without end. Only a stop
// of the program known for certain is forgiven: a stopped program runs
// again only once a SIGCONT has reached it, which the runtime watches for
// while it is open. An interval in which one arrived counts as its slice.
inline std::int64_t counted_ms(std::int64_t took_ms, long expected_ms, bool stopped)
{
    return stopped && took_ms > expected_ms ? expected_ms : took_ms;
}

// How many SIGCONTs have reached the program since the runtime began to
// watch for them.
unsigned long continues_seen();

// Watches for SIGCONT, on top of whatever handler the program has for it,
// until the matching stop_watching_for_stops.
void watch_for_stops();
void stop_watching_for_stops();

// The count of the time the program has run, from a mark: each count takes
// the whole interval since the one before, so the work between slices
// (listing the bus, submitting, opening) counts as well as the slices.
class RunningCount {
public:
    RunningCount(std::int64_t start_ms, unsigned long continues) : mark_ms_(start_ms), continues_(continues) {}

    std::int64_t elapsed_ms() const { return elapsed_ms_; }

    // Counts the interval from the mark until now_ms, which held a slice of
    // slice_ms, the SIGCONTs seen by then being continues; what it counted.
    std::int64_t count(std::int64_t now_ms, long slice_ms, unsigned long continues)
    {
        const std::int64_t counted = counted_ms(now_ms - mark_ms_, slice_ms, continues != continues_);
        mark_ms_ = now_ms;
        continues_ = continues;
        elapsed_ms_ += counted;
        return counted;
    }

private:
    std::int64_t mark_ms_;
    unsigned long continues_;
    std::int64_t elapsed_ms_ = 0;
};

// Time the program has run since it was made, counted on the monotonic
// clock.
class RunningTime {
public:
    RunningTime() : count_(monotonic_ms(), continues_seen()) {}

    std::int64_t elapsed_ms() const { return count_.elapsed_ms(); }

    // Handles libusb's events for at most one slice, or until *completed
    // is set; the time counted since the last count.
    std::int64_t handle_events(libusb_context* usb, long slice_ms, int* completed = nullptr)
    {
        timeval slice{0, slice_ms * 1000};
        libusb_handle_events_timeout_completed(usb, &slice, completed);
        return count(slice_ms);
    }

    // Sleeps one slice; the time counted since the last count.
    std::int64_t pause(long slice_ms)
    {
        pause_ms(slice_ms);
        return count(slice_ms);
    }

private:
    // A stop between the reading of the clock and that of the SIGCONTs
    // would be forgiven an interval that did not hold it: the clock is read
    // again until no SIGCONT came between, so the stop falls in this
    // interval, or wholly in the next.
    std::int64_t count(long slice_ms)
    {
        unsigned long continues = continues_seen();
        std::int64_t now_ms = monotonic_ms();
        for (unsigned long again = continues_seen(); again != continues; again = continues_seen()) {
            continues = again;
            now_ms = monotonic_ms();
        }
        return count_.count(now_ms, slice_ms, continues);
    }

    RunningCount count_;
};

// The slices: short enough that a device leaving or coming back is seen at
// once, and that an interval that holds a stop counts for little.
constexpr long event_slice_ms = 20;
constexpr long look_slice_ms = 10;

#endif
