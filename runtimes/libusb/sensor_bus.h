// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_SENSOR_BUS_H
#define SENSOR_TILT_LIBUSB_SENSOR_BUS_H

#include <libusb.h>

// What the USB bus shows of a sensor, and so how its motor is reached.
enum class SensorOnBus {
    unreadable,        // the bus could not be listed
    no_sensor,         // no part of a sensor is attached
    motor_device,      // model 1414: a motor device of its own
    audio_running,     // model 1473, Kinect for Windows: through the audio device, which runs its firmware
    audio_boot_state,  // the same, but the audio device waits for its firmware
    no_motor_device,   // a camera or hub of a sensor, and nothing that moves the motor
};

struct SensorScan {
    SensorOnBus found = SensorOnBus::no_sensor;
    libusb_device* device = nullptr;  // the motor or audio device, referenced: the caller unrefs it
};

// The first sensor's way to its motor. A motor device wins over an audio
// device, so that a 1414, which has both, keeps its own motor.
SensorScan scan_for_sensor(libusb_context* usb);

#endif
