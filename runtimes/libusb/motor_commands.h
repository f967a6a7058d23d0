// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MOTOR_COMMANDS_H
#define SENSOR_TILT_LIBUSB_MOTOR_COMMANDS_H

#include <libusb.h>

#include <cstdint>

#include "deadline.h"
#include "sensor_tilt/sensor_runtime.h"

// The tilt command of a model 1414, sent to its motor device: one vendor
// control request.
sensor_status tilt_through_motor_device(libusb_device_handle* motor, std::int32_t degrees, const Deadline& deadline);

// The tilt command of the newer models, sent to the audio device with its
// interface claimed: a bulk command and the reply that says it was taken.
sensor_status tilt_through_audio_device(libusb_device_handle* audio, std::int32_t degrees, const Deadline& deadline);

#endif
