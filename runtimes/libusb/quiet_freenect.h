// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_QUIET_FREENECT_H
#define SENSOR_TILT_LIBUSB_QUIET_FREENECT_H

#include <libfreenect.h>
#include <libusb.h>

// Starts libfreenect for the given parts of a sensor, on the given libusb
// context (libfreenect then leaves the context to its owner), with its
// failures (errors and fatal errors) handed to the given callback, or every
// message discarded where none is given:
// it writes them to standard error unless told otherwise, and the program's
// console carries nothing but its own dialogue. Null where libfreenect could
// not start.
freenect_context* start_quiet_freenect(freenect_device_flags parts, libusb_context* usb,
                                       freenect_log_cb messages = nullptr);

#endif
