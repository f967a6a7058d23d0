// SPDX-License-Identifier: Apache-2.0
#include "tilt_value.h"

#include <cstdint>

std::int32_t tilt_value(float angle)
{
    // Converting a float outside the int32 range is undefined behaviour, and
    // processors really do differ there, so the range is checked first. Both
    // bounds are exact floats; no float lies strictly between -2^31 - 1 and
    // -2^31, so this admits exactly the angles that truncate into range.
    constexpr float lowest = -2147483648.0f;
    constexpr float beyond_highest = 2147483648.0f;
    if (angle >= lowest && angle < beyond_highest)
        return static_cast<std::int32_t>(angle);
    return INT32_MIN;
}
