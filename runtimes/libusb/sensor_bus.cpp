// SPDX-License-Identifier: Apache-2.0
#include "sensor_bus.h"

#include <libusb.h>

#include "sensor_devices.h"

namespace {

// Which part of a sensor the device is, if any.
bool sensor_part(const libusb_device_descriptor& descriptor, SensorPart& part)
{
    if (descriptor.idVendor != sensor_vendor)
        return false;
    for (const SensorDevice& known : sensor_devices)
        if (known.product == descriptor.idProduct) {
            part = known.part;
            return true;
        }
    return false;
}

// In its boot state the audio device shows one interface; with its
// firmware running, two.
bool runs_firmware(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return false;
    const bool running = config->bNumInterfaces >= 2;
    libusb_free_config_descriptor(config);
    return running;
}

}  // namespace

SensorScan scan_for_sensor(libusb_context* usb)
{
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &devices);
    if (count < 0)
        return SensorScan{SensorOnBus::unreadable, nullptr};
    libusb_device* motor = nullptr;
    libusb_device* audio = nullptr;
    bool other_part = false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        SensorPart part{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 || !sensor_part(descriptor, part))
            continue;
        if (part == SensorPart::motor && motor == nullptr)
            motor = devices[i];
        else if (part == SensorPart::audio && audio == nullptr)
            audio = devices[i];
        else
            other_part = true;
    }

    SensorScan scan;
    if (motor != nullptr)
        scan = {SensorOnBus::motor_device, libusb_ref_device(motor)};
    else if (audio != nullptr)
        scan = {runs_firmware(audio) ? SensorOnBus::audio_running : SensorOnBus::audio_boot_state,
                libusb_ref_device(audio)};
    else if (other_part)
        scan.found = SensorOnBus::no_motor_device;
    libusb_free_device_list(devices, 1);
    return scan;
}
