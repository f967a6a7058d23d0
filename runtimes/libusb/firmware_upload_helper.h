// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_HELPER_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_HELPER_H

// What the runtime and its firmware upload helper agree on.

// The helper's file name, beside the runtime library.
constexpr char upload_helper_name[] = "sensor-tilt-firmware-upload";

// The helper writes a byte here each time the device answers a transfer.
constexpr int upload_progress_fd = 3;

// The helper's exit statuses.
constexpr int upload_ended = 0;        // libfreenect's open returned: the bus tells how the upload went
constexpr int upload_refused = 2;      // libfreenect reported a failure during the upload
constexpr int upload_not_started = 3;  // libusb or libfreenect could not start

#endif
