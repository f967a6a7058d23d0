// SPDX-License-Identifier: Apache-2.0
#include "sensor_bus.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>

#include "audio_firmware.h"
#include "diagnostics.h"
#include "monotonic_clock.h"
#include "sensor_devices.h"

namespace {

// Which part of a sensor the device is, if any.
bool sensor_part(libusb_device* device, SensorPart& part)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != sensor_vendor)
        return false;
    // An id of the vendor's that the table lacks is no part of a sensor, and part is then left
    // untouched.
    for (const SensorDevice& known : sensor_devices)
        if (known.product == descriptor.idProduct) {
            part = known.part;
            return true;
        }
    return false;
}

// The order of sensors, then of the places within one.
bool comes_before(const BusPlace& one, const BusPlace& other)
{
    if (one.bus != other.bus)
        return one.bus < other.bus;
    // Port paths compare port by port, so on one bus 1-1 comes before 1-1.2, and that before 1-2.
    return std::lexicographical_compare(one.ports, one.ports + one.depth, other.ports, other.ports + other.depth);
}

// The bus's devices, freed in one place whatever the caller finds.
class DeviceList {
public:
    // Members are initialized in the order they are declared, so devices_ must stay above count_:
    // the other way round, its nullptr would overwrite the list this call stores.
    explicit DeviceList(libusb_context* usb) : count_(libusb_get_device_list(usb, &devices_)) {}
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList()
    {
        // The 1 also drops the list's reference on each device, so a pointer taken from the list
        // is good after it only where a reference of its own is held.
        if (count_ >= 0)
            libusb_free_device_list(devices_, 1);
    }
    bool readable() const { return count_ >= 0; }
    libusb_device** begin() const { return devices_; }
    // A failed listing has a negative count, and is given as an empty range rather than an end
    // before its begin.
    libusb_device** end() const { return devices_ + (count_ > 0 ? count_ : 0); }

private:
    libusb_device** devices_ = nullptr;
    ssize_t count_;
};

bool runs_firmware(libusb_device* audio)
{
    return audio_firmware(audio) == AudioFirmware::running;
}

}  // namespace

BusPlace place_of(libusb_device* device)
{
    BusPlace place;
    place.bus = libusb_get_bus_number(device);
    const int depth = libusb_get_port_numbers(device, place.ports, static_cast<int>(sizeof place.ports));
    // An error is negative and counts as depth 0, the place of the bus's root hub.
    place.depth = depth > 0 ? depth : 0;
    return place;
}

void kernel_name(const BusPlace& place, char (&name)[kernel_name_size])
{
    // At most 3 + 7 * 4 characters and the end: it always fits.
    int used = std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(place.bus));
    // For bus 1 and ports 1, 2 this writes "1", "-1", then ".2": "1-1.2". At depth 0 the name is
    // the bus number alone.
    for (int i = 0; i < place.depth; ++i)
        used += std::snprintf(name + used, sizeof name - static_cast<std::size_t>(used), "%c%u", i == 0 ? '-' : '.',
                              static_cast<unsigned>(place.ports[i]));
}

bool same_place(const BusPlace& one, const BusPlace& other)
{
    // With both ends given, std::equal also compares the depths, so 1-1 and 1-1.2 differ.
    return one.bus == other.bus && std::equal(one.ports, one.ports + one.depth, other.ports, other.ports + other.depth);
}

BusPlace hub_of(const BusPlace& place)
{
    BusPlace hub = place;
    // The dropped port is zeroed too: 1-1.2 becomes 1-1 with nothing left behind it. A place of
    // depth 0 is its own hub.
    if (hub.depth > 0)
        hub.ports[--hub.depth] = 0;
    return hub;
}

bool same_sensor(const BusPlace& one, const BusPlace& other)
{
    return same_place(hub_of(one), hub_of(other));
}

SensorScan scan_for_sensor(libusb_context* usb)
{
    // The list must outlive the choice: chosen is a bare pointer into it until the reference is
    // made at the return.
    const DeviceList devices(usb);
    if (!devices.readable())
        return SensorScan{SensorOnBus::unreadable, DeviceReference(), {}};
    libusb_device* chosen = nullptr;
    SensorPart chosen_part{};
    BusPlace chosen_place;
    bool other_part = false;
    for (libusb_device* device : devices) {
        SensorPart part{};
        if (!sensor_part(device, part))
            continue;
        diagnose_part(device, part);
        // Never a candidate, but remembered, so that a sensor without its motor is told from no
        // sensor at all.
        if (part == SensorPart::other) {
            other_part = true;
            continue;
        }
        const BusPlace place = place_of(device);
        const BusPlace hub = hub_of(place);
        const BusPlace chosen_hub = hub_of(chosen_place);
        // The hub decides first, then the kind of part, then the place. With an audio device at
        // 1-1.1 chosen, a motor at 1-1.3 replaces it, and a motor at 2-1.1 does not, its hub
        // coming later. The null test comes first because chosen_place means nothing until a
        // device is chosen.
        const bool better =
            chosen == nullptr || comes_before(hub, chosen_hub) ||
            (same_place(hub, chosen_hub) &&
             ((part == SensorPart::motor && chosen_part != SensorPart::motor) ||
              (part == chosen_part && comes_before(place, chosen_place))));
        if (better) {
            chosen = device;
            chosen_part = part;
            chosen_place = place;
        }
    }
    if (chosen == nullptr)
        return SensorScan{other_part ? SensorOnBus::no_motor_device : SensorOnBus::no_sensor, DeviceReference(), {}};
    diagnose_choice(chosen, chosen_part);
    const bool motor = chosen_part == SensorPart::motor;
    // The firmware is asked about only once the choice is made, and never of a motor device.
    return SensorScan{motor ? SensorOnBus::motor_device : SensorOnBus::audio_device, DeviceReference::to(chosen),
                      chosen_place, !motor && runs_firmware(chosen)};
}

SensorScan audio_device_at(libusb_context* usb, const BusPlace& place)
{
    const DeviceList devices(usb);
    if (!devices.readable())
        return SensorScan{SensorOnBus::unreadable, DeviceReference(), {}};
    for (libusb_device* device : devices) {
        SensorPart part{};
        // Place and part must both match, as a device of another kind may sit at that place. The
        // reference is made while the list still holds the device.
        if (sensor_part(device, part) && part == SensorPart::audio && same_place(place_of(device), place))
            return SensorScan{SensorOnBus::audio_device, DeviceReference::to(device), place, runs_firmware(device)};
    }
    return SensorScan{SensorOnBus::no_sensor, DeviceReference(), place};
}

bool sensor_still_attached(libusb_context* usb, const BusPlace& place, libusb_device* departed)
{
    const DeviceList devices(usb);
    // A bus that cannot be listed says nothing of the sensor: take it as there.
    if (!devices.readable())
        return true;
    // Where the device hangs off a port of the root hub, there is no hub of
    // the sensor's to count: the root hub stays whatever is unplugged.
    const BusPlace hub = hub_of(place);
    const bool has_hub = hub.depth > 0;
    return std::any_of(devices.begin(), devices.end(), [&](libusb_device* device) {
        // Compared by pointer, so the default nullptr excludes no device.
        if (device == departed)
            return false;
        const BusPlace here = place_of(device);
        SensorPart part{};
        // For a device at 1-1.2, a known part at 1-1.3 counts, and so does whatever sits at 1-1
        // itself, its ids unchecked.
        return (sensor_part(device, part) && same_sensor(here, place)) || (has_hub && same_place(here, hub));
    });
}

bool sensor_left(libusb_context* usb, const BusPlace& place, libusb_device* departed, std::int64_t until_ms)
{
    // until_ms is a time on monotonic_ms's clock, not a duration. Where it has passed already, the
    // bus is still looked at once, below. A bus that cannot be listed counts as the sensor being
    // there, so the wait goes on.
    while (monotonic_ms() < until_ms) {
        if (!sensor_still_attached(usb, place, departed))
            return true;
        pause_ms(look_slice_ms);
    }
    return !sensor_still_attached(usb, place, departed);
}

bool still_attached(libusb_context* usb, libusb_device* device)
{
    const DeviceList devices(usb);
    // The pointers identify the device only while the caller holds a reference to it; libusb could
    // otherwise free it and reuse its address for another. An unreadable bus counts as still
    // attached, as in sensor_still_attached.
    return !devices.readable() || std::find(devices.begin(), devices.end(), device) != devices.end();
}
