// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MONOTONIC_CLOCK_H
#define SENSOR_TILT_LIBUSB_MONOTONIC_CLOCK_H

#include <time.h>

#include <cstdint>

// The runtime's one clock for its deadlines, in milliseconds. It counts all
// time alike: a busy or throttled machine, and a program stopped (Ctrl-Z),
// so no limit stretches, whatever holds the program back.
inline std::int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

inline void pause_ms(long milliseconds)
{
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// The slices of a wait: short enough that a device leaving or coming back
// is seen at once.
constexpr long event_slice_ms = 20;
constexpr long look_slice_ms = 10;

// The pause between two looks at the bus for a device; true once the
// deadline has passed. Then the next look is the last, after a slice more
// for what came while the program was held back (stopped, throttled) to
// reach libusb's list of the bus.
inline bool pause_before_look(std::int64_t until_ms)
{
    pause_ms(look_slice_ms);
    if (monotonic_ms() < until_ms)
        return false;
    pause_ms(event_slice_ms);
    return true;
}

#endif
