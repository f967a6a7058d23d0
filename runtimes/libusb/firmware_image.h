// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_IMAGE_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_IMAGE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The audio firmware's file name, in each folder the runtime looks in.
inline constexpr char firmware_name[] = "audios.bin";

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

    // Takes a copy of the image; false where memory is short.
    bool assign(const unsigned char* bytes, std::size_t size, std::uint32_t load, std::uint32_t boot);

private:
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t load_address_ = 0;
    std::uint32_t boot_address_ = 0;
};

// The largest file taken: the largest image known is 512,544 bytes.
constexpr std::size_t firmware_file_limit = 1024 * 1024;

// Whether the file's bytes start with a header we can boot: the magic, a
// declared size that covers at least the header and lies within the file, an
// image that fits the 32-bit address space, and a boot address inside it.
// On success the image is taken from the bytes.
bool take_firmware_image(const unsigned char* file, std::size_t file_size, FirmwareImage& image);

enum class FirmwareRead {
    taken,               // the image is read, and trusted
    passed_over,         // no such file, or one that is not to be trusted or booted
    short_of_resources,  // the program ran out of descriptors or memory looking for it
};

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

// What a caller that reports on a file is told of it: why it was passed
// over, or, taken, the file's size.
struct FirmwareVerdict {
    char why[512] = "";
    std::size_t file_size = 0;
};

// The same checks for the file of that name in the folder, for a caller
// that names a file of its own (sensor-tilt-firmware check); the verdict,
// where given, gets the reason or the size.
FirmwareRead read_trusted_file(const char* folder, const char* name, uid_t user, FirmwareImage& image,
                               FirmwareVerdict* verdict);

// The folders that hold the system's image, for every user: the last two
// places the runtime looks, and the only ones a service uploads from.
constexpr const char* system_firmware_folders[] = {"/usr/local/share/libfreenect", "/usr/share/libfreenect"};

// The places the runtime looks for audios.bin, in its order (below), as
// this process's environment gives them: a place left out is nullptr.
// setting is LIBFREENECT_FIRMWARE_PATH as it is, absolute or not.
class FirmwareFolders {
public:
    FirmwareFolders();
    FirmwareFolders(const FirmwareFolders&) = delete;
    FirmwareFolders& operator=(const FirmwareFolders&) = delete;

    const char* setting = nullptr;
    const char* folders[4] = {};

private:
    char home_folder_[4096] = "";
};

// The first trusted image in the places the owner may put it, in this order:
// the folder named by $LIBFREENECT_FIRMWARE_PATH when that is an absolute
// path, ~/.libfreenect, /usr/local/share/libfreenect, /usr/share/libfreenect.
// Never the working folder, nor any relative path: whoever may write there
// would choose what the sensor runs. A shortage of the program's ends the
// search there.
FirmwareRead find_audio_firmware(FirmwareImage& image);

#endif
