/*
 * Clamps the requested value to motor_limit_degrees either side of zero.
 */
#include "tilt_degrees.h"

#include <algorithm>
#include <cstdint>

double tilt_degrees(std::int32_t value)
{
    return static_cast<double>(std::clamp(value, -motor_limit_degrees, motor_limit_degrees));
}
