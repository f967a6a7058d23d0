// SPDX-License-Identifier: Apache-2.0
// The libusb runtime's tilt value to motor angle: clamped to the
// motor's reach, whatever the value.
#include <cstdint>
#include <string>

#include "check.h"
#include "tilt_degrees.h"

int main()
{
    const struct {
        std::int32_t value;
        std::int32_t degrees;
    } cases[] = {
        {0, 0},
        {10, 10},
        {-12, -12},
        {27, 27},
        {-27, -27},
        {28, 27},
        {-28, -27},
        {INT32_MAX, 27},
        {INT32_MIN, -27},
    };
    for (const auto& c : cases) {
        const std::int32_t got = tilt_degrees(c.value);
        check::record(got == c.degrees, "tilt_degrees(" + std::to_string(c.value) + ") = " + std::to_string(got) +
                                            ", expected " + std::to_string(c.degrees));
    }
    return check::summary();
}
