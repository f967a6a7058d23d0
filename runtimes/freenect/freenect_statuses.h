#ifndef SENSOR_TILT_FREENECT_STATUSES_H
#define SENSOR_TILT_FREENECT_STATUSES_H

#include <cstdint>

#include "sensor_runtime.h"

// Failures of the libfreenect runtime, as Windows-style statuses whose low
// bytes differ too, since only the low byte reaches a POSIX shell.
constexpr sensor_status status_of(unsigned long bits)
{
    return static_cast<sensor_status>(static_cast<std::uint32_t>(bits));
}

// No part of a sensor is attached (ERROR_DEVICE_NOT_CONNECTED; shell: 143).
constexpr sensor_status status_no_sensor = status_of(0x8007048Ful);
// The motor is attached but this user may not open it (E_ACCESSDENIED; shell: 5).
constexpr sensor_status status_no_permission = status_of(0x80070005ul);
// A sensor is attached but its motor cannot be used: a newer model that moves
// its motor through the audio device, or a motor in use (ERROR_NOT_SUPPORTED; shell: 50).
constexpr sensor_status status_motor_not_reachable = status_of(0x80070032ul);
// libfreenect could not start (ERROR_GEN_FAILURE; shell: 31).
constexpr sensor_status status_library_failed = status_of(0x8007001Ful);
// The motor did not take the tilt command (ERROR_IO_DEVICE; shell: 93).
constexpr sensor_status status_tilt_failed = status_of(0x8007045Dul);
// Tilt was asked for without a successful open (E_UNEXPECTED; shell: 255).
constexpr sensor_status status_not_open = status_of(0x8000FFFFul);

#endif
