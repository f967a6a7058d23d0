// SPDX-License-Identifier: Apache-2.0
#include "audio_return.h"

#include <libusb.h>

#include "runtime_statuses.h"

// Looks at the place once per slice until a scan settles the result; the caller's pointer is
// written only on success, along with the scan's reference.
sensor_status await_returning_audio_device(libusb_context* usb, libusb_device* uploaded, const BusPlace& place,
                                           RunningTime& clock, std::int64_t limit_ms, libusb_device** returned)
{
    for (;;) {
        const SensorScan scan = audio_device_at(usb, place);
        if (scan.found == SensorOnBus::unreadable)
            return status_library_failed;
        // Comparing pointers works only while the caller holds its reference to the uploaded
        // device: once freed, its address could be given to the new one.
        if (scan.device != nullptr && scan.device != uploaded) {
            if (scan.found == SensorOnBus::audio_running) {
                *returned = scan.device;
                return 0;
            }
            libusb_unref_device(scan.device);
            return status_firmware_missing;
        }
        if (scan.device != nullptr)
            libusb_unref_device(scan.device);
        // Its camera stays while the audio device restarts: with nothing
        // of the sensor left, it was unplugged.
        if (!sensor_still_attached(usb, place, uploaded))
            return status_no_sensor;
        // Tested after the look, so a device that came back during the last pause is still found.
        if (clock.elapsed_ms() >= limit_ms)
            return status_timed_out;
        clock.pause(look_slice_ms);
    }
}
