// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_TILT_VALUE_H
#define SENSOR_TILT_TILT_VALUE_H

#include <cstdint>

// The angle truncated toward zero; an angle whose truncation does not fit
// 32 bits (or that is not a number at all) gives INT32_MIN.
std::int32_t tilt_value(float angle);

#endif
