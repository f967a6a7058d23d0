// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H

#include <libusb.h>

#include <cstdint>

#include "device_reference.h"
#include "firmware_image.h"
#include "sensor_tilt/sensor_runtime.h"
#include "usb_device.h"

// The audio firmware upload into an audio device in its boot state, over
// the session's libusb context: for each page of the image (at most 16 KiB,
// header included) a command, the page in 512-byte chunks and the device's
// reply; then the boot command and its reply; then the wait for the device
// that comes back running the firmware. The transfers run one at a time,
// each bounded (usb_device.h), and the device leaving the bus is seen
// between two slices. The claim is held until the device has left the bus
// after its boot command, so that no other program writes into a device
// that has taken one.
//
// A program stopped during an upload (a signal, SIGKILL) may leave the
// bootloader in the middle of a page, with a reply no one read, or with an
// endpoint halted. So each upload first clears the halts and reads and
// drops any stale reply; a stale boot reply, once read, boots the device,
// which then comes back running the firmware it was given. Every command
// carries a tag of its own, new to the device (the first from the clock),
// so that a reply that comes later still, with another tag, is known for a
// stale one and dropped. A half-written page shows only once the device
// answers out of step (a page's data taken for a command, or a command and
// its page taken for the old page's data, which only the old page's reply
// answers): only then, as the kernel alone bounds a reset, is the device
// reset, its halts cleared, its replies drained again, and the upload
// started again.
//
// The device is the one in its boot state, opened and claimed by the
// caller; it stays claimed until it has left the bus after its boot
// command. Gives 0 with the device that came back running the firmware in
// running, or why not, all by the deadline until_ms.
sensor_status upload_firmware(libusb_context* usb, UsbDevice& device, const FirmwareImage& image,
                              std::int64_t until_ms, DeviceReference& running);

#endif
