// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_IMAGE_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_IMAGE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The audio firmware, audios.bin, as its header describes it. The header is
// little-endian u32s: magic, version, then at offset 12 the load address,
// at 16 the image size, at 20 the boot address. The image is the file's
// first `size` bytes, header included.
struct FirmwareImage {
    std::vector<unsigned char> bytes;  // the image, `size` bytes
    std::uint32_t load_address = 0;
    std::uint32_t boot_address = 0;
};

// The largest file taken: the largest image known is 512,544 bytes.
constexpr std::size_t firmware_file_limit = 1024 * 1024;

// Whether the file's bytes start with a header we can boot: the magic, a
// declared size that covers at least the header and lies within the file, an
// image that fits the 32-bit address space, and a boot address inside it.
// On success the image is taken from the bytes.
bool take_firmware_image(const unsigned char* file, std::size_t file_size, FirmwareImage& image);

// Reads folder/audios.bin where both may be trusted: the folder and the file
// owned by root or by `user` and written by no one else (neither group nor
// others may write them), the file a regular one of at most the limit, its
// header right. What is checked is what is read: the folder is opened first,
// the file opened within it, without following a link and without blocking
// (a FIFO there must not hang the program), and both are checked through
// their open descriptors.
bool read_trusted_firmware(const char* folder, uid_t user, FirmwareImage& image);

// The first trusted image in the places the owner may put it, in this order:
// the folder named by $LIBFREENECT_FIRMWARE_PATH when that is an absolute
// path, ~/.libfreenect, /usr/local/share/libfreenect, /usr/share/libfreenect.
// Never the working folder, nor any relative path: whoever may write there
// would choose what the sensor runs.
bool find_audio_firmware(FirmwareImage& image);

#endif
