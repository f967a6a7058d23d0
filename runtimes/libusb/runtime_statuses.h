// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RUNTIME_STATUSES_H
#define SENSOR_TILT_LIBUSB_RUNTIME_STATUSES_H

#include <cstdint>

#include "sensor_tilt/sensor_runtime.h"

// Failures of the libusb runtime, as Windows-style statuses whose low
// bytes differ too, since only the low byte reaches a POSIX shell.
constexpr sensor_status status_of(unsigned long bits)
{
    return static_cast<sensor_status>(static_cast<std::uint32_t>(bits));
}

// No part of a sensor is attached, or the sensor was unplugged during the
// firmware upload (ERROR_DEVICE_NOT_CONNECTED; shell: 143).
constexpr sensor_status status_no_sensor = status_of(0x8007048Ful);
// The device that moves the motor is attached but this user may not open it
// (E_ACCESSDENIED; shell: 5).
constexpr sensor_status status_no_permission = status_of(0x80070005ul);
// A sensor is attached but its motor cannot be used: another program holds
// the device that moves it, or only a camera or hub is attached
// (ERROR_NOT_SUPPORTED; shell: 50).
constexpr sensor_status status_motor_not_reachable = status_of(0x80070032ul);
// libusb could not start, the bus could not be listed, or the runtime is
// short of what it needs to work: free file descriptors, memory
// (ERROR_GEN_FAILURE; shell: 31).
constexpr sensor_status status_library_failed = status_of(0x8007001Ful);
// The motor did not take the tilt command (ERROR_IO_DEVICE; shell: 93).
constexpr sensor_status status_tilt_failed = status_of(0x8007045Dul);
// The audio device that moves a newer model's motor runs no firmware, and
// no trusted image was found to upload, or the device did not take it: it
// refused a page or the boot command, left the bus before it answered the
// boot command, or came back still without firmware (ERROR_FILE_NOT_FOUND;
// shell: 2).
constexpr sensor_status status_firmware_missing = status_of(0x80070002ul);
// The device stopped answering for the answer limit, did not come back
// after its firmware upload within the return limit, or the open reached
// its limit with the upload or the return still going (device_limits.h;
// ERROR_TIMEOUT; shell: 180).
constexpr sensor_status status_timed_out = status_of(0x800705B4ul);
// The motor's limits, as the vendor's runtime enforces them: a change less
// than a second after the sensor's previous one, or while another program
// changes it (ERROR_RETRY; shell: 213), and a change after 15 without 20
// seconds of rest (ERROR_TOO_MANY_CMDS; shell: 56). Nothing reached the
// motor.
constexpr sensor_status status_retry = status_of(0x800704D5ul);
constexpr sensor_status status_too_many_changes = status_of(0x80070038ul);
// A 1414's motor took the command but still reported moving 3 seconds
// later: something holds it, or it is stuck (ERROR_BUSY; shell: 170).
constexpr sensor_status status_motor_still_moving = status_of(0x800700AAul);
// Tilt was asked for without a successful open (E_UNEXPECTED; shell: 255).
constexpr sensor_status status_not_open = status_of(0x8000FFFFul);

#endif
