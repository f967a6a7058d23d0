// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_SENSOR_BUS_H
#define SENSOR_TILT_LIBUSB_SENSOR_BUS_H

#include <libusb.h>

#include <cstddef>
#include <cstdint>

#include "device_reference.h"

// What the USB bus shows of a sensor, and so how its motor is reached.
enum class SensorOnBus {
    unreadable,        // the bus could not be listed
    no_sensor,         // no part of a sensor is attached
    motor_device,      // model 1414: a motor device of its own
    audio_device,      // model 1473, Kinect for Windows: through the audio device, in its boot state or
                       // running its firmware (the scan's runs_firmware says which)
    no_motor_device,   // a camera or hub of a sensor, and nothing that moves the motor
};

// Where a device sits: its bus, and the ports from the root hub down to it.
// A device that leaves the bus to come back (the audio device after its
// firmware upload) comes back at the same place, under a new address.
struct BusPlace {
    std::uint8_t bus = 0;
    int depth = 0;
    std::uint8_t ports[7] = {};
};

BusPlace place_of(libusb_device* device);

// The kernel's name of the place, as sysfs and udev's %k give it: the bus,
// "-", and the ports from the root hub down, "." between them ("1-1.2").
constexpr std::size_t kernel_name_size = 32;
void kernel_name(const BusPlace& place, char (&name)[kernel_name_size]);

bool same_place(const BusPlace& one, const BusPlace& other);

// The place of the hub the device at the place hangs off.
BusPlace hub_of(const BusPlace& place);

// The parts of one sensor hang off its own internal hub: they share the bus
// and every port but the last.
bool same_sensor(const BusPlace& one, const BusPlace& other);

struct SensorScan {
    SensorOnBus found = SensorOnBus::no_sensor;
    DeviceReference device;  // the motor or audio device
    BusPlace place;          // where that device is
    // An audio device that runs its firmware (audio_firmware.h); not one
    // that waits for it in its boot state, or whose configuration cannot
    // be read.
    bool runs_firmware = false;
};

// The way to the motor of the first sensor that has one, in a stable order:
// sensors by bus number, then by the port path of their hub (ports compared
// one by one from the root, a shorter path first where one is the start of
// the other). Listing order is no identity: it may change from one scan to
// the next. Within the sensor a motor device wins over an audio device, so
// that a 1414, which has both, keeps its own motor.
SensorScan scan_for_sensor(libusb_context* usb);

// The audio device at the place, if any; no_sensor: nothing is there.
SensorScan audio_device_at(libusb_context* usb, const BusPlace& place);

// Whether any part of the sensor at the place, other than the device named
// (one that has left, but may be listed still), is still on the bus. The
// sensor's internal hub is one of its parts: a sensor whose camera did not
// enumerate shows nothing else while its audio device restarts.
bool sensor_still_attached(libusb_context* usb, const BusPlace& place, libusb_device* departed = nullptr);

// Whether the whole sensor at the place has left the bus by the deadline,
// the device named aside: an unplugged sensor's parts leave one after the
// other, so the rest is given until then, and looked at once more after it.
bool sensor_left(libusb_context* usb, const BusPlace& place, libusb_device* departed, std::int64_t until_ms);

// Whether the device is still on the bus: one that has left stays known to
// whoever holds a reference, but is listed no more.
bool still_attached(libusb_context* usb, libusb_device* device);

#endif
