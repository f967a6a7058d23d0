// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RUNTIME_STATUSES_H
#define SENSOR_TILT_LIBUSB_RUNTIME_STATUSES_H

#include <cstdint>

#include "device_limits.h"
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
    // What README.md's status table and the manual page's EXIT STATUS say
    // of it, in full, and what the owner should do: tools/status_docs.py
    // writes both documents from these, with Markdown's `code` marks. Empty
    // for a status that never reaches the shell.
    const char* in_full;
    const char* what_to_do;
};

constexpr StatusMeaning status_meanings[] = {
    {status_no_sensor, "no sensor is attached, or it was unplugged during the firmware upload",
     "no sensor is attached, or the sensor was unplugged during the firmware upload or as the "
     "program opened it; not a kill by a signal, though a shell reports a SIGTERM the same way",
     "plug in its power supply, then its USB cable, and see that `lsusb` lists its parts "
     "(Troubleshooting)"},
    {status_no_permission, "this user may not open the device that moves the motor",
     "the device that moves the motor is attached, but this user may not open it",
     "log in at the machine's screen, or join `plugdev` (`sudo adduser $USER plugdev`) and log "
     "in again; just after installing the package, replug the sensor or run `sudo udevadm trigger`"},
    {status_motor_not_reachable,
     "another program holds the device that moves the motor, or nothing attached moves it",
     "a sensor is attached, but its motor cannot be used: another program holds the device that "
     "moves it, or held the audio device in its boot state (to upload its firmware, which the run "
     "waits for) and it did not come back running it within the open's 10.5 seconds, or only a "
     "camera or hub of a sensor is attached",
     "close the program that holds the sensor, or unplug the sensor and plug it in again; on a "
     "1414, check that `lsusb` lists `045e:02b0`"},
    {status_library_failed,
     "libusb could not start or list the bus, or the runtime is short of descriptors or memory",
     "the runtime could not start libusb or list the USB bus, or the program is short of file "
     "descriptors (fewer than 16 free, where the limit is low) or memory",
     "retry; if it stays, run it with `SENSOR_TILT_DEBUG=1` (Troubleshooting)"},
    {status_tilt_failed, "the motor did not take the tilt command",
     "the motor did not take the tilt command: it refused it, answered wrongly, or left the bus "
     "(a 1414's also when it answered wrongly, or left, while it was asked whether it had "
     "stopped); the runtime was still closed",
     "unplug the sensor, plug it in again, wait a few seconds, and retry"},
    {status_firmware_missing,
     "the audio device runs no firmware: no audios.bin passed the checks, or the device did not take it",
     "a 1473 or Kinect for Windows whose audio device runs no firmware: no `audios.bin` passed "
     "the checks, the sensor refused the upload, its audio device left the bus during it, or it "
     "came back still waiting for its firmware",
     "put a good `audios.bin` in place, check it with `sensor-tilt-firmware check`, and rerun: "
     "a rerun uploads it from the start, after a stopped run's upload too; if the sensor refuses "
     "it again, unplug it and plug it in, which restarts its bootloader"},
    {status_timed_out, "the sensor stopped answering, or did not come back in time",
     "the sensor stopped answering for 4 seconds, the tilt as a whole (the request for the "
     "sensor's serial and the command) had not ended within its 4 seconds, the sensor did not "
     "come back within 10 seconds of its firmware upload, or its upload and return had not ended "
     "within the open's 10.5 seconds (a bootloader too slow for its image: a rerun fares the "
     "same)",
     "unplug the sensor, plug it in again, wait a few seconds, and retry"},
    {status_retry, "the motor was changed less than a second ago, or another program is changing it",
     "the motor was moved less than a second ago, or another program is moving it right now: "
     "nothing was sent",
     "wait a second, and retry (The motor's limits)"},
    {status_too_many_changes, "the motor was changed 15 times in a row, and rests 20 seconds",
     "the motor was moved 15 times in a row, each less than 20 seconds after the one before, "
     "and needs its rest: nothing was sent",
     "retry 20 seconds after its last move (The motor's limits)"},
    {status_motor_still_moving, "the motor still reported moving 3 seconds after the command",
     "a 1414's motor took the command but still reported moving 3 seconds later: something "
     "holds it or is in its way",
     "free the motor, let it rest, and retry"},
    {status_not_open, "nothing is open", "", ""},
};

// The texts above name these limits, and the documents are written from
// them: a limit changed changes its texts too (the motor's are asserted in
// motor_limits.h).
static_assert(answer_limit_ms == 4000 && return_limit_ms == 10000 && open_limit_ms == 10500);
static_assert(motor_stop_limit_ms == 3000 && descriptors_needed == 16);

#endif
