// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MOTOR_SESSION_H
#define SENSOR_TILT_LIBUSB_MOTOR_SESSION_H

#include <libusb.h>

#include <cstdint>

#include "sensor_tilt/sensor_runtime.h"
#include "usb_device.h"

// What an open holds until the close.
struct MotorSession {
    bool open = false;
    // Model 1414: a control request to its own motor device; the newer
    // models: a bulk command through the audio device.
    bool through_motor_device = false;
    libusb_context* usb = nullptr;
    // The device that takes the motor's commands, claimed; during the open,
    // the audio device in its boot state that takes the firmware.
    UsbDevice device;
};

// Opens the chosen sensor's way to its motor (sensor_bus.h says which
// sensor), uploading the audio firmware first where the audio device waits
// for it. On failure nothing is held.
sensor_status open_session(MotorSession& session);

// Tilts the motor to the given degrees from level, within its reach and
// within the motor's limits (limits_record.h); a 1414's once its motor has
// stopped (motor_state.h).
sensor_status tilt_motor(MotorSession& session, std::int32_t degrees);

// Releases whatever the session holds; it is closed afterwards.
void release_session(MotorSession& session);

#endif
