// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_IMAGE_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The audio firmware's file name, in each folder the runtime looks in.
inline constexpr char firmware_name[] = "audios.bin";

// The header's fields, once they are known to describe a bootable image.
struct ImageHeader {
    std::size_t size = 0;
    std::uint32_t load_address = 0;
    std::uint32_t boot_address = 0;
};

// The audio firmware, audios.bin, as its header describes it. The header is
// little-endian u32s: magic, version, then at offset 12 the load address,
// at 16 the image size, at 20 the boot address. The image is the file's
// first `size` bytes, header included. Its memory is C's, not a container's:
// a container would link the C++ library's exceptions into the runtime, and
// symbols to bind into every run.
class FirmwareImage {
public:
    FirmwareImage() = default;
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;
    ~FirmwareImage() { std::free(bytes_); }

    const unsigned char* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::uint32_t load_address() const { return load_address_; }
    std::uint32_t boot_address() const { return boot_address_; }

    // Takes a copy of the image the file's bytes start with, as its header
    // describes it; false where memory is short.
    bool assign(const unsigned char* file, const ImageHeader& header);

private:
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t load_address_ = 0;
    std::uint32_t boot_address_ = 0;
};

// The largest file taken: the largest image known is 512,544 bytes.
constexpr std::size_t firmware_file_limit = 1024 * 1024;

// Gives nullptr where the file's bytes start with a header we can boot: the
// magic, a declared size that covers at least the header and lies within
// the file, an image that fits the 32-bit address space, and a boot address
// inside it. Or what is wrong with it, written into why.
const char* image_header_fault(const unsigned char* file, std::size_t file_size, ImageHeader& header, char* why,
                               std::size_t room);

#endif
