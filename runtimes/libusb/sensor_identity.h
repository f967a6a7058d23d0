// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_SENSOR_IDENTITY_H
#define SENSOR_TILT_LIBUSB_SENSOR_IDENTITY_H

#include <libusb.h>

#include <cstddef>

#include "usb_device.h"

// The longest name sensor_identity writes, its end included.
constexpr std::size_t identity_size = 256;

// A string descriptor holds at most 126 UTF-16 units; a serial longer than
// this is cut, which still names one sensor.
constexpr std::size_t serial_units = 48;
// The serial's request reads the descriptor's length, type and units.
static_assert(2 + 2 * serial_units <= bulk_capacity);

// A name for the sensor whose device this is that stays the same across
// runs and re-plugging, as a file name: "serial-" and the serial the kernel
// read from the device as it enumerated it (sysfs's serial attribute of the
// device's bus and port path), or, where sysfs shows none, the one the
// device gives, where its descriptor names one and it answers for it within
// the serial's limit (one request; device_limits.h); else "port-" and its
// place on the bus ("port-1-1.2"), which stays the same as long as it is
// plugged into the same port. Characters of a serial other than letters and
// digits are written as "_" and four hex digits, so that no serial can name
// another folder or file.
void sensor_identity(UsbDevice& device, char (&name)[identity_size]);

#endif
