// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_TRUST_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_TRUST_H

#include <sys/types.h>

#include "firmware_image.h"
#include "firmware_reasons.h"

// Reads folder/audios.bin where it may be trusted. Every folder from / down
// to it is owned by root or by `user` and written by no one else (a folder
// with the sticky bit, as /tmp, counts as such where the next step in the
// path is root's or the user's); a group may write a file or folder only
// where it is its owner's private group. The path is resolved a folder at
// a time, each checked through its open descriptor before the next name is
// looked up in it, and a symbolic link is followed only from a folder so
// checked, so that only root and the user can change which file is read.
// The image's own folder is written by no one else, sticky or not. Within
// it, the name is looked at without following a link, and anything but a
// regular file is passed over without being opened; the file is then
// opened without following a link and without blocking, and must be the
// one looked at (its device and inode, through the open descriptor), owned
// by root or the user, written by no one else, of at most the limit, its
// header right. Where the owner asks for diagnostics, says which check
// passed it over, or that it was taken.
FirmwareRead read_trusted_firmware(const char* folder, uid_t user, FirmwareImage& image);

// The same checks for the file of that name in the folder, for a caller
// that names a file of its own (sensor-tilt-firmware check); the verdict,
// where given, gets the reason or the size.
FirmwareRead read_trusted_file(const char* folder, const char* name, uid_t user, FirmwareImage& image,
                               FirmwareVerdict* verdict);

#endif
