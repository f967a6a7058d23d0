// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_SENSOR_IDENTITY_H
#define SENSOR_TILT_LIBUSB_SENSOR_IDENTITY_H

#include <libusb.h>

#include <cstddef>

#include "deadline.h"

// The longest name sensor_identity writes, its end included.
constexpr std::size_t identity_size = 256;

// A name for the sensor whose device this is that stays the same across
// runs and re-plugging, as a file name: "serial-" and the serial the device
// gives, where its descriptor names one and it answers for it within the
// deadline, else "port-" and its place on the bus ("port-1-1.2"), which
// stays the same as long as it is plugged into the same port. Characters of
// a serial other than letters and digits are written as "_" and two hex
// digits, so that no serial can name another folder or file.
void sensor_identity(libusb_device_handle* device, const Deadline& deadline, char (&name)[identity_size]);

#endif
