// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_AUDIO_RETURN_H
#define SENSOR_TILT_LIBUSB_AUDIO_RETURN_H

#include <libusb.h>

#include <cstdint>

#include "running_time.h"
#include "sensor_bus.h"
#include "sensor_tilt/sensor_runtime.h"

// After it took its firmware, the audio device leaves the bus and comes back
// as a new device running it, at the same place. Waits for that device, the
// waits counted on the clock, until the clock reaches the limit, and hands
// it over referenced (the caller unrefs it); otherwise gives the failure:
// the device came back still in its boot state (at once), the whole sensor
// left the bus, or the device did not come back at all. The device that
// took the upload is told apart from the one coming back, as it may be
// listed still for a moment after it left.
sensor_status await_returning_audio_device(libusb_context* usb, libusb_device* uploaded, const BusPlace& place,
                                           RunningTime& clock, std::int64_t limit_ms, libusb_device** returned);

#endif
