// SPDX-License-Identifier: Apache-2.0
#include "sensor_identity.h"

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "device_limits.h"
#include "sensor_bus.h"

namespace {

constexpr std::uint16_t english = 0x0409;  // the language every sensor's strings are in

bool alphanumeric(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads the device's serial into name as a file name; false where it has none.
bool serial_name(BoundedTransfer& transfer, libusb_device_handle* device, char (&name)[identity_size])
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(libusb_get_device(device), &descriptor) != 0 || descriptor.iSerialNumber == 0)
        return false;
    // One request, in the sensor's language, rather than libusb's
    // string helper, which asks for the languages first and waits a fixed
    // second for each.
    constexpr std::uint16_t asked = 2 + 2 * serial_units;
    int got = 0;
    if (transfer.control_in("the serial's request", LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                            static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | descriptor.iSerialNumber), english,
                            asked, serial_limit_ms, serial_limit_ms, got) != TransferEnd::done ||
        got < 2)
        return false;
    const unsigned char* text = transfer.control_data();
    const int length = got < text[0] ? got : text[0];
    if (length < 4 || text[1] != LIBUSB_DT_STRING)
        return false;
    const auto units = static_cast<std::size_t>(length - 2) / 2;
    std::size_t at = static_cast<std::size_t>(std::snprintf(name, sizeof name, "serial-"));
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned unit = text[2 + 2 * i] | static_cast<unsigned>(text[3 + 2 * i]) << 8;
        if (alphanumeric(unit))
            name[at++] = static_cast<char>(unit);
        else
            at += static_cast<std::size_t>(std::snprintf(name + at, sizeof name - at, "_%04x", unit));
    }
    name[at] = '\0';
    return units > 0;
}

}  // namespace

void sensor_identity(BoundedTransfer& transfer, libusb_device_handle* device, char (&name)[identity_size])
{
    if (serial_name(transfer, device, name))
        return;
    const BusPlace place = place_of(libusb_get_device(device));
    std::size_t at = static_cast<std::size_t>(std::snprintf(name, sizeof name, "port-%u", unsigned{place.bus}));
    for (int i = 0; i < place.depth; ++i)
        at += static_cast<std::size_t>(
            std::snprintf(name + at, sizeof name - at, "%c%u", i == 0 ? '-' : '.', unsigned{place.ports[i]}));
}
