#ifndef SENSOR_TILT_FREENECT_DEADLINE_H
#define SENSOR_TILT_FREENECT_DEADLINE_H

#include <chrono>

// The moment by which a runtime call must have returned, whatever the
// device does: a sensor that stops answering must never hang the program.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget) : end_(std::chrono::steady_clock::now() + budget) {}

    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

    // What is left, for libusb, which reads 0 as "wait for ever": never
    // less than 1 ms.
    unsigned int remaining_ms() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return left.count() < 1 ? 1u : static_cast<unsigned int>(left.count());
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// Each of open, tilt and close returns within this, with room to spare
// under the five seconds a person waits before deciding it has hung.
constexpr std::chrono::milliseconds call_budget{4000};

#endif
