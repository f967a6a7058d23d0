/*
 * Walks the USB device list once, noting the first motor device, the first audio device and
 * whether any other sensor part is there, then picks the route to the motor from what it noted.
 * Choosing after the walk makes the result independent of the order in which the bus lists the
 * devices. The chosen device carries its own reference, which the caller must drop.
 */
#include "sensor_bus.h"

#include <libusb.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint16_t microsoft = 0x045e;
constexpr std::uint16_t motor = 0x02b0;
constexpr std::uint16_t audio_devices[] = {0x02ad, 0x02be, 0x02bb};
// Cameras and the 1473's hub: a sensor, but no way to its motor.
constexpr std::uint16_t other_parts[] = {0x02ae, 0x02bf, 0x02c2};

template <std::size_t N>
bool is_one_of(std::uint16_t product, const std::uint16_t (&products)[N])
{
    for (std::uint16_t p : products)
        if (p == product)
            return true;
    return false;
}

// In its boot state the audio device shows one interface; with its
// firmware running, two.
bool runs_firmware(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    // A configuration that cannot be read counts as the boot state, which makes sensor_open try
    // the upload.
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return false;
    const bool running = config->bNumInterfaces >= 2;
    libusb_free_config_descriptor(config);
    return running;
}

}  // namespace

SensorOnBus find_sensor(libusb_context* usb)
{
    libusb_device** devices = nullptr;
    // A negative count means failure: the loop does not run, there is no list to free, and the
    // route stays no_sensor.
    const ssize_t count = libusb_get_device_list(usb, &devices);
    libusb_device* motor_device = nullptr;
    libusb_device* audio_device = nullptr;
    bool other_part = false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 || descriptor.idVendor != microsoft)
            continue;
        if (descriptor.idProduct == motor && motor_device == nullptr)
            motor_device = devices[i];
        else if (is_one_of(descriptor.idProduct, audio_devices) && audio_device == nullptr)
            audio_device = devices[i];
        else if (is_one_of(descriptor.idProduct, other_parts))
            other_part = true;
    }

    SensorOnBus found;
    if (motor_device != nullptr) {
        found.route = MotorRoute::motor_device;
        // Freeing the list below drops its reference to each device, so the chosen one needs
        // another taken first.
        found.device = libusb_ref_device(motor_device);
    } else if (audio_device != nullptr) {
        found.route = MotorRoute::audio_device;
        found.device = libusb_ref_device(audio_device);
        found.firmware_running = runs_firmware(audio_device);
    } else if (other_part) {
        found.route = MotorRoute::none;
    }
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    return found;
}
