// SPDX-License-Identifier: Apache-2.0
#include "audio_model.h"

#include <libusb.h>

#include "sensor_bus.h"
#include "sensor_devices.h"

namespace {

// Tells which sensor model an audio device belongs to. Its product id settles the matter alone
// unless it is xbox_audio_product; then the bus is listed and the parts around the device decide.
// product_of turns away other vendors' devices, and is_part looks a product up in sensor_devices.
bool product_of(libusb_device* device, std::uint16_t& product)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != sensor_vendor)
        return false;
    product = descriptor.idProduct;
    return true;
}

bool is_part(std::uint16_t product, SensorPart part)
{
    for (const SensorDevice& known : sensor_devices)
        if (known.product == product && known.part == part)
            return true;
    return false;
}

}  // namespace

AudioModel audio_model(libusb_context* usb, libusb_device* device)
{
    std::uint16_t product = 0;
    if (!product_of(device, product) || !is_part(product, SensorPart::audio))
        return AudioModel::not_audio;
    if (product != xbox_audio_product)
        return AudioModel::kinect_for_windows;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &devices);
    // A negative count is a libusb error, which leaves no list to free.
    if (count < 0)
        return AudioModel::unknown;
    const BusPlace place = place_of(device);
    bool motor = false;
    bool hub = false;
    for (ssize_t i = 0; i < count; ++i) {
        std::uint16_t other = 0;
        if (devices[i] == device || !product_of(devices[i], other))
            continue;
        const BusPlace there = place_of(devices[i]);
        if (is_part(other, SensorPart::motor) && same_sensor(there, place))
            motor = true;
        if (other == hub_1473_product && (same_sensor(there, place) || same_place(there, hub_of(place))))
            hub = true;
    }
    // The 1 also drops the list's reference on each device, so only the two flags are used from
    // here on.
    libusb_free_device_list(devices, 1);
    // The motor outranks the hub: with both flags set the answer is model_1414, whatever order the
    // bus was listed in.
    if (motor)
        return AudioModel::model_1414;
    return hub ? AudioModel::model_1473 : AudioModel::unknown;
}
