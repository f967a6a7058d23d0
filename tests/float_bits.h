// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_TESTS_FLOAT_BITS_H
#define SENSOR_TILT_TESTS_FLOAT_BITS_H

#include <cstdint>
#include <cstring>

// Floats compared bit for bit, so that -0 and 0 differ.
inline std::uint32_t bits_of(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

#endif
