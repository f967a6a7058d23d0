// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_UPLOAD_WAIT_H
#define SENSOR_TILT_LIBUSB_UPLOAD_WAIT_H

#include <libusb.h>

#include <cstdint>

#include "device_reference.h"
#include "sensor_tilt/sensor_runtime.h"
#include "usb_device.h"

// The audio device in its boot state is held by another program: the only
// reason to claim it is to upload its firmware (the package's service at
// plug-in, or another run). Waits for the device that comes back running it,
// at the same place, until the deadline until_ms: 0 with that device in
// running; 0 with running empty where the holder let the device go still in
// its boot state (a service that found no image, another user's run without
// one) and device now holds it claimed, for the caller to upload into;
// status_no_sensor where the whole sensor leaves; otherwise, once the deadline
// has passed, status_motor_not_reachable, as the claim found it. The
// diagnostics say who holds it (its process, found by the open device node),
// that the run waited, and how it ended.
sensor_status await_upload_by_another(libusb_context* usb, UsbDevice& device, libusb_device* waiting,
                                      std::int64_t until_ms, DeviceReference& running);

#endif
