// SPDX-License-Identifier: Apache-2.0
#include "sensor_identity.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cstddef>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "descriptor.h"
#include "device_limits.h"
#include "sensor_bus.h"

namespace {

constexpr std::uint16_t english = 0x0409;  // the language every sensor's strings are in
constexpr char serial_prefix[] = "serial-";
// Every unit of a serial may be written as "_" and four hex digits.
static_assert(sizeof serial_prefix - 1 + 5 * serial_units < identity_size,
              "a serial of serial_units units, each written out, fits the name");
constexpr char devices_folder[] = "/sys/bus/usb/devices/";
// The kernel's serial attribute: UTF-8 of a string descriptor's 126 units at
// most, each of 3 bytes at most, and its line end.
constexpr std::size_t serial_attribute_room = 3 * 126 + 1;

// The name of a serial: its prefix, then each UTF-16 unit as a file name
// may hold it, so that no serial can name another folder or file.
class SerialName {
public:
    explicit SerialName(char (&name)[identity_size]) : name_(name)
    {
        used_ = static_cast<std::size_t>(std::snprintf(name_, identity_size, "%s", serial_prefix));
    }

    void unit(unsigned unit)
    {
        const bool alphanumeric = unit < 0x80 && std::isalnum(static_cast<int>(unit)) != 0;
        const int added = alphanumeric ? std::snprintf(name_ + used_, identity_size - used_, "%c", static_cast<char>(unit))
                                       : std::snprintf(name_ + used_, identity_size - used_, "_%04x", unit & 0xffff);
        used_ += static_cast<std::size_t>(added);
        ++units_;
    }

    std::size_t units() const { return units_; }

private:
    char* name_;
    std::size_t used_ = 0;
    std::size_t units_ = 0;
};

// The next UTF-16 units of the UTF-8 text from at, which moves past them:
// one or two (a character beyond the first plane), or a byte that is no
// UTF-8 on its own.
int next_units(const unsigned char* text, std::size_t length, std::size_t& at, unsigned (&units)[2])
{
    const unsigned lead = text[at];
    int follow = 0;  // the bytes that follow the lead
    if (lead >= 0xc2 && lead < 0xe0)
        follow = 1;
    else if (lead >= 0xe0 && lead < 0xf0)
        follow = 2;
    else if (lead >= 0xf0 && lead < 0xf5)
        follow = 3;
    unsigned code = follow == 3 ? lead & 0x07 : follow == 2 ? lead & 0x0f : lead & 0x1f;
    bool whole = follow > 0 && at + static_cast<std::size_t>(follow) < length;
    for (int i = 1; whole && i <= follow; ++i) {
        const unsigned next = text[at + static_cast<std::size_t>(i)];
        whole = (next & 0xc0) == 0x80;
        code = code << 6 | (next & 0x3f);
    }
    if (!whole) {
        units[0] = lead;
        at += 1;
        return 1;
    }
    at += static_cast<std::size_t>(follow) + 1;
    if (code < 0x10000) {
        units[0] = code;
        return 1;
    }
    units[0] = 0xd800 | ((code - 0x10000) >> 10);
    units[1] = 0xdc00 | ((code - 0x10000) & 0x3ff);
    return 2;
}

// The serial the kernel read from the device as it enumerated it, in
// sysfs under the device's bus and port path; false where it shows none.
bool sysfs_serial_name(const BusPlace& place, char (&name)[identity_size])
{
    if (place.depth <= 0)
        return false;
    char kernel[kernel_name_size];
    kernel_name(place, kernel);
    char path[sizeof devices_folder + kernel_name_size + 8];
    std::snprintf(path, sizeof path, "%s%s/serial", devices_folder, kernel);
    const Descriptor file(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return false;
    unsigned char text[serial_attribute_room];
    const ssize_t came = read_up_to(file.get(), text, sizeof text);
    if (came < 0)
        return false;
    auto length = static_cast<std::size_t>(came);
    if (length > 0 && text[length - 1] == '\n')
        --length;
    SerialName written(name);
    for (std::size_t at = 0; at < length && written.units() < serial_units;) {
        unsigned next[2] = {};
        const int count = next_units(text, length, at, next);
        for (int i = 0; i < count && written.units() < serial_units; ++i)
            written.unit(next[i]);
    }
    return written.units() > 0;
}

// Asks the device for its serial; false where it has none, or does not
// give it within the serial's limit.
bool requested_serial_name(UsbDevice& device, char (&name)[identity_size])
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device.device(), &descriptor) != 0 || descriptor.iSerialNumber == 0)
        return false;
    // One request, in the sensor's language, rather than libusb's
    // string helper, which asks for the languages first and waits a fixed
    // second for each.
    constexpr std::uint16_t asked = 2 + 2 * serial_units;
    int got = 0;
    if (device.control_in("the serial's request", LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                            static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | descriptor.iSerialNumber), english,
                            asked, serial_limit_ms, got) != TransferEnd::done ||
        got < 2)
        return false;
    const unsigned char* text = device.control_data();
    const int length = got < text[0] ? got : text[0];
    if (length < 4 || text[1] != LIBUSB_DT_STRING)
        return false;
    std::size_t units = static_cast<std::size_t>(length - 2) / 2;
    if (units > serial_units)
        units = serial_units;
    SerialName written(name);
    for (std::size_t i = 0; i < units; ++i)
        written.unit(text[2 + 2 * i] | static_cast<unsigned>(text[3 + 2 * i]) << 8);
    return units > 0;
}

}  // namespace

void sensor_identity(UsbDevice& device, char (&name)[identity_size])
{
    if (sysfs_serial_name(device.place(), name) || requested_serial_name(device, name))
        return;
    char kernel[kernel_name_size];
    kernel_name(device.place(), kernel);
    std::snprintf(name, identity_size, "port-%s", kernel);
}
