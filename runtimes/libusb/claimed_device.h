// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_CLAIMED_DEVICE_H
#define SENSOR_TILT_LIBUSB_CLAIMED_DEVICE_H

#include <libusb.h>

#include "sensor_tilt/sensor_runtime.h"

// The interface on which both the motor device and the audio device
// (running or in its boot state) take their commands.
constexpr int command_interface = 0;

// Opens the device and claims its command interface, so that no other
// program talks to it meanwhile. libusb_open and the claim
// ask only the kernel, never the device, so they need no deadline. Gives 0,
// or why it could not: this user may not open it, another program holds
// it, it has left the bus since it was listed, or the runtime ran short of
// memory or descriptors. A device gone since the listing is a sensor
// unplugged, unless the rest of its sensor stays: then it is restarting,
// its firmware just uploaded by another program, and so held by it.
sensor_status open_claimed(libusb_context* usb, libusb_device* device, libusb_device_handle** claimed_handle);

void close_claimed(libusb_device_handle* handle);

#endif
