// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H

#include <libusb.h>

#include "deadline.h"

// Whether libfreenect would find audios.bin, the audio firmware, where it
// looks: $LIBFREENECT_FIRMWARE_PATH, the working folder, ~/.libfreenect,
// /usr/local/share/libfreenect, /usr/share/libfreenect (and ../Resources).
bool audio_firmware_found();

enum class FirmwareUpload {
    taken,            // the device took the boot command and left its boot state
    refused,          // the upload is over and the device still waits for its firmware
    device_silent,    // the device stopped answering during the upload
    out_of_time,      // the upload was still going at the open's deadline
    could_not_start,  // no process could be started for it, or libfreenect could not start in it
};

// Has libfreenect upload audios.bin into the first sensor's audio device,
// which waits for it in its boot state. libfreenect's transfers wait for
// ever, so the upload runs in a helper program of its own: it reports each
// answer of the device, and is killed once the device has been silent for
// the answer limit, or at the deadline; the kernel then cancels its
// transfers and frees the device. Whatever ends this program ends the
// helper too. libfreenect says nothing of how the upload went; the bus
// does, and this process watches it.
FirmwareUpload upload_audio_firmware(libusb_context* usb, const Deadline& deadline);

#endif
