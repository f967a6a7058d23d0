// SPDX-License-Identifier: Apache-2.0
// The sensor runtime for a real sensor on Linux, on libusb alone.
//
// The way to the motor is read off the bus. A model 1414 has a motor device
// of its own; newer models move the motor through the audio device, once it
// runs its firmware, which the runtime uploads itself where the device waits
// for it. Every wait on the device is bounded: a sensor that stops answering
// must not hang the program. The open flags select nothing; whatever they
// are (the program passes 2), the first sensor's motor is opened, in the
// order sensor_bus.h gives.

#define SENSOR_RUNTIME_IMPLEMENTATION
#include "sensor_tilt/sensor_runtime.h"

#include <cstdint>
#include <new>

#include "diagnostics.h"
#include "motor_session.h"
#include "tilt_degrees.h"

namespace {

// Never destroyed: sensor_close releases all the session holds, and a
// destructor run at exit would be registered through the C++ library
// (__aeabi_atexit on ARM), which the runtime does not load.
alignas(MotorSession) unsigned char session_storage[sizeof(MotorSession)];
MotorSession& session = *::new (session_storage) MotorSession;

}  // namespace

extern "C" {

sensor_status SENSOR_RUNTIME_CALL sensor_open(std::uint32_t)
{
    start_diagnostics();
    DiagnosedPhase phase("open");
    return phase.ends_with(open_session(session));
}

sensor_status SENSOR_RUNTIME_CALL sensor_tilt(std::int32_t value)
{
    const std::int32_t degrees = tilt_degrees(value);
    diagnose("tilt to %d degrees (asked for %d): %s", static_cast<int>(degrees), static_cast<int>(value),
             !session.open                   ? "nothing open"
             : session.through_motor_device ? "a control request to the motor device"
                                            : "a bulk command through the audio device");
    DiagnosedPhase phase("tilt");
    return phase.ends_with(tilt_motor(session, degrees));
}

void SENSOR_RUNTIME_CALL sensor_close(void)
{
    release_session(session);
    diagnose("closed");
}

}  // extern "C"
