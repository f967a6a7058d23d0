// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MOTOR_COMMANDS_H
#define SENSOR_TILT_LIBUSB_MOTOR_COMMANDS_H

#include <libusb.h>

#include <cstdint>

#include "sensor_tilt/sensor_runtime.h"
#include "usb_device.h"

// The tilt command of a model 1414, sent to its motor device: one vendor
// control request, within the answer limit.
sensor_status tilt_through_motor_device(UsbDevice& device, std::int32_t degrees);

// The tilt command of the newer models, sent to the audio device with its
// interface claimed: a bulk command with a tag of its own, and the reply
// that says the command with that tag was taken. Replies to other commands
// (late ones, an earlier run's) are read and dropped, within the same
// limit.
sensor_status tilt_through_audio_device(UsbDevice& device, std::int32_t degrees, std::uint32_t tag);

// The 1414's control request's value for the tilt: two units a degree, as
// a 16-bit two's-complement word.
std::uint16_t motor_device_tilt_value(std::int32_t degrees);

#endif
