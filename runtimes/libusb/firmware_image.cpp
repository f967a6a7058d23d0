// SPDX-License-Identifier: Apache-2.0
#include "firmware_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t firmware_magic = 0xca77f00d;
constexpr std::size_t header_size = 24;
constexpr char firmware_name[] = "audios.bin";

std::uint32_t get_le32(const unsigned char* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

// As ssh and sudo judge their files: ours or root's, and no one else may
// change it.
bool trusted(const struct stat& status, uid_t user)
{
    return (status.st_uid == 0 || status.st_uid == user) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A buffer of C's, freed in one place.
class Buffer {
public:
    explicit Buffer(std::size_t size) : bytes_(static_cast<unsigned char*>(std::malloc(size))) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(bytes_); }
    unsigned char* get() const { return bytes_; }

private:
    unsigned char* bytes_;
};

// Reads to the end of the file, but never more than the limit and one byte,
// which is enough to see the file is too long; how much was read.
bool read_bounded(int fd, unsigned char* bytes, std::size_t& got)
{
    constexpr std::size_t room = firmware_file_limit + 1;
    got = 0;
    while (got < room) {
        const ssize_t read_now = read(fd, bytes + got, room - got);
        if (read_now == 0)
            break;
        if (read_now < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(read_now);
    }
    return got <= firmware_file_limit;
}

bool absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

}  // namespace

bool FirmwareImage::assign(const unsigned char* bytes, std::size_t size, std::uint32_t load, std::uint32_t boot)
{
    auto* copy = static_cast<unsigned char*>(std::malloc(size));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, bytes, size);
    std::free(bytes_);
    bytes_ = copy;
    size_ = size;
    load_address_ = load;
    boot_address_ = boot;
    return true;
}

bool take_firmware_image(const unsigned char* file, std::size_t file_size, FirmwareImage& image)
{
    if (file_size < header_size || get_le32(file) != firmware_magic)
        return false;
    const std::uint64_t load = get_le32(file + 12);
    const std::uint64_t size = get_le32(file + 16);
    const std::uint64_t boot = get_le32(file + 20);
    // Pages are written at load + offset as 32-bit addresses: an image past
    // the end of that space would wrap around onto its own start.
    if (size < header_size || size > file_size || load + size > (std::uint64_t{1} << 32))
        return false;
    if (boot < load || boot >= load + size)
        return false;
    return image.assign(file, static_cast<std::size_t>(size), static_cast<std::uint32_t>(load),
                        static_cast<std::uint32_t>(boot));
}

bool read_trusted_firmware(const char* folder, uid_t user, FirmwareImage& image)
{
    if (!absolute(folder))
        return false;
    const Descriptor directory(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat directory_status {};
    if (directory.get() < 0 || fstat(directory.get(), &directory_status) != 0 || !S_ISDIR(directory_status.st_mode) ||
        !trusted(directory_status, user))
        return false;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer for ever. O_NOFOLLOW: a link would lead out of the folder
    // just checked.
    const Descriptor file(
        openat(directory.get(), firmware_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat file_status {};
    if (file.get() < 0 || fstat(file.get(), &file_status) != 0 || !S_ISREG(file_status.st_mode) ||
        !trusted(file_status, user) || file_status.st_size < 0 ||
        static_cast<std::uint64_t>(file_status.st_size) > firmware_file_limit)
        return false;
    const Buffer bytes(firmware_file_limit + 1);
    std::size_t got = 0;
    return bytes.get() != nullptr && read_bounded(file.get(), bytes.get(), got) &&
           take_firmware_image(bytes.get(), got, image);
}

bool find_audio_firmware(FirmwareImage& image)
{
    const uid_t user = geteuid();
    const char* setting = std::getenv("LIBFREENECT_FIRMWARE_PATH");
    if (absolute(setting) && read_trusted_firmware(setting, user, image))
        return true;
    const char* home = std::getenv("HOME");
    if (absolute(home)) {
        char folder[4096];
        const int length = std::snprintf(folder, sizeof folder, "%s/.libfreenect", home);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof folder &&
            read_trusted_firmware(folder, user, image))
            return true;
    }
    return read_trusted_firmware("/usr/local/share/libfreenect", user, image) ||
           read_trusted_firmware("/usr/share/libfreenect", user, image);
}
