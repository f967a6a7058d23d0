// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_FIRMWARE_TOOL_STATUSES_H
#define SENSOR_TILT_FIRMWARE_TOOL_STATUSES_H

// sensor-tilt-firmware's exit statuses, as its manual page lists them.
namespace tool_status {
constexpr int done = 0;           // check: an image would be used; upload: the device runs its firmware
constexpr int refused = 1;        // check: no image would be used; upload: the device did not take it
constexpr int usage = 2;          // the command line is not one the tool takes
constexpr int no_image = 3;       // upload: no image in the system folders passed the checks
constexpr int not_for_it = 4;     // upload: no boot-state audio device of a 1473 or a Kinect for Windows there
constexpr int held = 5;           // upload: another program holds the device, or this user may not open it
constexpr int no_resources = 6;   // short of memory or descriptors, or libusb could not start
}  // namespace tool_status

#endif
