// SPDX-License-Identifier: Apache-2.0
#include "sensor_identity.h"

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sensor_bus.h"

namespace {

constexpr std::uint16_t english = 0x0409;  // the language every sensor's strings are in
// A string descriptor holds at most 126 UTF-16 units; a serial longer than
// this is cut, which still names one sensor.
constexpr std::size_t serial_units = 48;

bool alphanumeric(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads the device's serial into name as a file name; false where it has none.
bool serial_name(libusb_device_handle* device, const Deadline& deadline, char (&name)[identity_size])
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(libusb_get_device(device), &descriptor) != 0 || descriptor.iSerialNumber == 0)
        return false;
    // One request, in the sensor's language, rather than libusb's
    // string helper, which asks for the languages first and waits a fixed
    // second for each.
    unsigned char text[2 + 2 * serial_units];
    const int got = libusb_control_transfer(device, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                            static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | descriptor.iSerialNumber),
                                            english, text, sizeof text, deadline.remaining_ms());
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

void sensor_identity(libusb_device_handle* device, const Deadline& deadline, char (&name)[identity_size])
{
    if (serial_name(device, deadline, name))
        return;
    const BusPlace place = place_of(libusb_get_device(device));
    std::size_t at = static_cast<std::size_t>(std::snprintf(name, sizeof name, "port-%u", unsigned{place.bus}));
    for (int i = 0; i < place.depth; ++i)
        at += static_cast<std::size_t>(
            std::snprintf(name + at, sizeof name - at, "%c%u", i == 0 ? '-' : '.', unsigned{place.ports[i]}));
}
