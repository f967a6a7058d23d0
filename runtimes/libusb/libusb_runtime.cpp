// SPDX-License-Identifier: Apache-2.0
// The sensor runtime for a real sensor on Linux, on libusb, with libfreenect
// only where it does what nothing else here does: the audio firmware upload
// (in a helper program) and recordings (fakenect).
//
// The way to the motor is read off the bus. A model 1414 has a motor device
// of its own; newer models move the motor through the audio device, once it
// runs its firmware. Every transfer of this process has a deadline, and the
// upload helper, whose transfers have none, is killed when the device falls
// silent: a sensor that stops answering must not hang the program. The open flags select nothing;
// whatever they are (the program passes 2), the first sensor's motor is
// opened.

#define SENSOR_RUNTIME_IMPLEMENTATION
#include "sensor_tilt/sensor_runtime.h"

#include <cstdint>

#include "motor_session.h"
#include "tilt_degrees.h"

namespace {

MotorSession session;

}  // namespace

extern "C" {

sensor_status SENSOR_RUNTIME_CALL sensor_open(std::uint32_t)
{
    return open_session(session);
}

sensor_status SENSOR_RUNTIME_CALL sensor_tilt(std::int32_t value)
{
    return tilt_motor(session, tilt_degrees(value));
}

void SENSOR_RUNTIME_CALL sensor_close(void)
{
    release_session(session);
}

}  // extern "C"
