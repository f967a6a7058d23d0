// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_FIRMWARE_FIRMWARE_CHECK_H
#define SENSOR_TILT_FIRMWARE_FIRMWARE_CHECK_H

// sensor-tilt-firmware check [FILE]: whether the runtime would use the file,
// or each place it looks, with the runtime's own checks, as this user;
// a line on standard output for each, and the tool's status.
int check_firmware(const char* file);

#endif
