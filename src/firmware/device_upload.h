// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_FIRMWARE_DEVICE_UPLOAD_H
#define SENSOR_TILT_FIRMWARE_DEVICE_UPLOAD_H

// sensor-tilt-firmware upload DEVICE: the audio firmware from the system's
// folders into the audio device udev names DEVICE (its kernel name, bus
// and ports: 1-1.3), through the runtime's own upload; one line on
// standard error says what was done, and the tool's status.
int upload_into(const char* device);

#endif
