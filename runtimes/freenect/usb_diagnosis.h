#ifndef SENSOR_TILT_FREENECT_USB_DIAGNOSIS_H
#define SENSOR_TILT_FREENECT_USB_DIAGNOSIS_H

// Why the sensor's motor could not be opened, as far as the USB bus tells.
enum class MotorProblem {
    no_sensor,       // no part of a sensor is attached
    no_permission,   // the motor is there, but this user may not open it
    not_reachable,   // a sensor is there, but its motor is not, or cannot be used
};

MotorProblem diagnose_motor();

#endif
