// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_TILT_DEGREES_H
#define SENSOR_TILT_LIBUSB_TILT_DEGREES_H

#include <cstdint>

// The motor's reach, in degrees either side of level.
constexpr std::int32_t motor_limit_degrees = 27;

// The tilt value as an angle the motor can take: values beyond its reach
// are clamped to the nearest end of it.
std::int32_t tilt_degrees(std::int32_t value);

#endif
