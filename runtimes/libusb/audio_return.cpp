// SPDX-License-Identifier: Apache-2.0
#include "audio_return.h"

#include <libusb.h>

#include "runtime_statuses.h"
#include "sensor_bus.h"

sensor_status await_returning_audio_device(libusb_context* usb, const Deadline& deadline, libusb_device** returned)
{
    for (;;) {
        const SensorScan scan = scan_for_sensor(usb);
        if (scan.found == SensorOnBus::audio_running) {
            *returned = scan.device;
            return 0;
        }
        if (scan.device != nullptr)
            libusb_unref_device(scan.device);
        if (scan.found == SensorOnBus::unreadable)
            return status_library_failed;
        // The device that waited for its firmware has left the bus already,
        // so one waiting now came back without it.
        if (scan.found == SensorOnBus::audio_boot_state)
            return status_firmware_missing;
        if (deadline.passed())
            return status_timed_out;
        pause_ms(look_interval_ms);
    }
}
