// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_DEADLINE_H
#define SENSOR_TILT_LIBUSB_DEADLINE_H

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

// The moment by which a wait must be over, whatever the device does: a
// sensor that stops answering must never hang the program.
class Deadline {
public:
    explicit Deadline(std::int64_t budget_ms) : end_ms_(monotonic_ms() + budget_ms) {}

    // What is left, for libusb and poll: never less than 1 ms, since libusb
    // reads 0 as "wait for ever".
    unsigned int remaining_ms() const
    {
        const std::int64_t left = end_ms_ - monotonic_ms();
        return left < 1 ? 1u : static_cast<unsigned int>(left);
    }

private:
    std::int64_t end_ms_;
};

// The longest any one wait on the device lasts: a transfer, or a silence
// during the firmware upload. It leaves room under the five seconds a person
// waits before deciding a program has hung.
constexpr std::int64_t answer_limit_ms = 4000;

// After the firmware upload the audio device leaves the bus and comes back
// running it; libfreenect looks for it this long too. The open's limit
// bounds it too.
constexpr std::int64_t return_limit_ms = 10000;

// The whole open, upload and return included, so that open and tilt (one
// answer limit), with the start and the close, never take more than 15
// seconds of the time the program runs (time it spends stopped does not
// count: running_time.h).
constexpr std::int64_t open_limit_ms = 10500;

inline void pause_ms(long milliseconds)
{
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

#endif
