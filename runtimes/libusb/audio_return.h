// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_AUDIO_RETURN_H
#define SENSOR_TILT_LIBUSB_AUDIO_RETURN_H

#include <libusb.h>

#include "deadline.h"
#include "sensor_tilt/sensor_runtime.h"

// After it took its firmware, the audio device leaves the bus and comes back
// as a new device running it. Waits for that device until the deadline, and
// hands it over referenced (the caller unrefs it); otherwise gives the
// failure: the device came back still in its boot state (at once), or not
// at all.
sensor_status await_returning_audio_device(libusb_context* usb, const Deadline& deadline, libusb_device** returned);

#endif
