#ifndef SENSOR_TILT_FREENECT_SENSOR_BUS_H
#define SENSOR_TILT_FREENECT_SENSOR_BUS_H

#include <libusb.h>

// How the attached sensor's motor is reached, as the USB bus tells.
enum class MotorRoute {
    no_sensor,       // no part of a sensor is attached
    motor_device,    // model 1414: a motor device of its own
    audio_device,    // model 1473, Kinect for Windows: through the audio device
    none,            // a camera or hub of a sensor, and nothing that moves the motor
};

struct SensorOnBus {
    MotorRoute route = MotorRoute::no_sensor;
    libusb_device* device = nullptr;  // the motor or audio device, referenced: the caller unrefs it
    bool firmware_running = false;    // the audio device runs its firmware (two interfaces, not one)
};

// The first sensor's way to its motor. A motor device wins over an audio
// device, so that a 1414, which has both, keeps its own motor.
SensorOnBus find_sensor(libusb_context* usb);

#endif
