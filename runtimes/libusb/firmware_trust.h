// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_TRUST_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_TRUST_H

#include <sys/types.h>

#include "firmware_image.h"
#include "firmware_reasons.h"

// Reads the image of the file at the path, an absolute one, where it may be
// trusted. Every folder from / down to it is owned by root or by `user` and
// written by no one else (a folder with the sticky bit, as /tmp, counts as
// such where the next step in the path is root's or the user's); a group may
// write a file or folder only where it is its owner's private group, and an
// ACL lets no one else write it. The path is resolved a name at a time, each
// looked at through a descriptor of its own, without following a link,
// before anything is looked up in it or read from it; a symbolic link is
// followed only from a folder so checked, so that only root and the user can
// change which file is read. The image's own folder is written by no one
// else, sticky or not. Anything but a regular file is passed over without
// being opened; the file is then opened without following a link and
// without blocking, and must be the one looked at (its device and inode),
// owned by root or the user, written by no one else, of at most the limit,
// its header right. Where the owner asks for diagnostics, says which check
// passed it over, or that it was taken; the verdict, where given, gets the
// same text, and the file's size.
FirmwareRead read_trusted_file(const char* path, uid_t user, FirmwareImage& image, FirmwareVerdict* verdict);

// The same for folder/audios.bin.
FirmwareRead read_trusted_firmware(const char* folder, uid_t user, FirmwareImage& image);

#endif
