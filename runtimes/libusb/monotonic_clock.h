// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MONOTONIC_CLOCK_H
#define SENSOR_TILT_LIBUSB_MONOTONIC_CLOCK_H

#include <time.h>

#include <cstdint>

// Milliseconds of the monotonic clock. The runtime reads the clock itself
// rather than through std::chrono, whose clocks would link pieces of the C++
// library into the runtime, and symbols to bind into every run.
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

#endif
