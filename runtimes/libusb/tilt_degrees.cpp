// SPDX-License-Identifier: Apache-2.0
#include "tilt_degrees.h"

#include <algorithm>
#include <cstdint>

// Clamps the requested angle: 40 becomes 27, -30 becomes -27.
std::int32_t tilt_degrees(std::int32_t value)
{
    return std::clamp(value, -motor_limit_degrees, motor_limit_degrees);
}
