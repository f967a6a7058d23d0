// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RUNTIME_STATUSES_H
#define SENSOR_TILT_LIBUSB_RUNTIME_STATUSES_H

#include <cstdint>

#include "sensor_tilt/sensor_runtime.h"

// Failures of the libusb runtime, as Windows-style statuses whose low
// bytes differ too, since only the low byte reaches a POSIX shell. What
// each means is status_meanings' below, alone.
constexpr sensor_status status_of(unsigned long bits)
{
    return static_cast<sensor_status>(static_cast<std::uint32_t>(bits));
}

constexpr sensor_status status_no_sensor = status_of(0x8007048Ful);            // ERROR_DEVICE_NOT_CONNECTED; shell: 143
constexpr sensor_status status_no_permission = status_of(0x80070005ul);        // E_ACCESSDENIED; shell: 5
constexpr sensor_status status_motor_not_reachable = status_of(0x80070032ul);  // ERROR_NOT_SUPPORTED; shell: 50
constexpr sensor_status status_library_failed = status_of(0x8007001Ful);       // ERROR_GEN_FAILURE; shell: 31
constexpr sensor_status status_tilt_failed = status_of(0x8007045Dul);          // ERROR_IO_DEVICE; shell: 93
constexpr sensor_status status_firmware_missing = status_of(0x80070002ul);     // ERROR_FILE_NOT_FOUND; shell: 2
constexpr sensor_status status_timed_out = status_of(0x800705B4ul);            // ERROR_TIMEOUT; shell: 180
// The vendor's own for its motor's limits.
constexpr sensor_status status_retry = status_of(0x800704D5ul);                // ERROR_RETRY; shell: 213
constexpr sensor_status status_too_many_changes = status_of(0x80070038ul);     // ERROR_TOO_MANY_CMDS; shell: 56
constexpr sensor_status status_motor_still_moving = status_of(0x800700AAul);   // ERROR_BUSY; shell: 170
constexpr sensor_status status_not_open = status_of(0x8000FFFFul);             // E_UNEXPECTED; shell: 255

// What each status means, as the diagnostics say it. The limits named
// are device_limits.h's and motor_limits.h's.
struct StatusMeaning {
    sensor_status status;
    const char* meaning;
};

constexpr StatusMeaning status_meanings[] = {
    {status_no_sensor, "no sensor is attached, or it was unplugged during the firmware upload"},
    {status_no_permission, "this user may not open the device that moves the motor"},
    {status_motor_not_reachable,
     "another program holds the device that moves the motor, or nothing attached moves it"},
    {status_library_failed,
     "libusb could not start or list the bus, or the runtime is short of descriptors or memory"},
    {status_tilt_failed, "the motor did not take the tilt command"},
    {status_firmware_missing,
     "the audio device runs no firmware: no audios.bin passed the checks, or the device did not take it"},
    {status_timed_out, "the sensor stopped answering, or did not come back in time"},
    {status_retry, "the motor was changed less than a second ago, or another program is changing it"},
    {status_too_many_changes, "the motor was changed 15 times in a row, and rests 20 seconds"},
    {status_motor_still_moving, "the motor still reported moving 3 seconds after the command"},
    {status_not_open, "nothing is open"},
};

#endif
