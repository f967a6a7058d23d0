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

#include "little_endian.h"

namespace {

constexpr std::uint32_t firmware_magic = 0xca77f00d;
constexpr std::size_t header_size = 24;
constexpr char firmware_name[] = "audios.bin";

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

enum class FileRead { whole, too_long, failed };

// Reads to the end of the file, but never more than the limit and one byte,
// which is enough to see the file is too long (it grew since it was looked
// at); how much was read. A failure leaves errno as read set it.
FileRead read_bounded(int fd, unsigned char* bytes, std::size_t& got)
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
            return FileRead::failed;
        }
        got += static_cast<std::size_t>(read_now);
    }
    return got <= firmware_file_limit ? FileRead::whole : FileRead::too_long;
}

struct ImageHeader {
    std::size_t size = 0;
    std::uint32_t load_address = 0;
    std::uint32_t boot_address = 0;
};

bool read_header(const unsigned char* file, std::size_t file_size, ImageHeader& header)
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
    header.size = static_cast<std::size_t>(size);
    header.load_address = static_cast<std::uint32_t>(load);
    header.boot_address = static_cast<std::uint32_t>(boot);
    return true;
}

// Out of descriptors (the program's or the system's) or memory: the
// program's shortage, not the file's fault.
FirmwareRead passed_over_unless_short()
{
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? FirmwareRead::short_of_resources
                                                                  : FirmwareRead::passed_over;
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
    ImageHeader header;
    return read_header(file, file_size, header) &&
           image.assign(file, header.size, header.load_address, header.boot_address);
}

FirmwareRead read_trusted_firmware(const char* folder, uid_t user, FirmwareImage& image)
{
    if (!absolute(folder))
        return FirmwareRead::passed_over;
    const Descriptor directory(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return passed_over_unless_short();
    struct stat directory_status {};
    if (fstat(directory.get(), &directory_status) != 0)
        return passed_over_unless_short();
    if (!S_ISDIR(directory_status.st_mode) || !trusted(directory_status, user))
        return FirmwareRead::passed_over;
    // Its type is known before it is opened: opening a device node may make
    // the device do something, and opening a FIFO for reading would wait for
    // a writer.
    struct stat named_status {};
    if (fstatat(directory.get(), firmware_name, &named_status, AT_SYMLINK_NOFOLLOW) != 0)
        return passed_over_unless_short();
    if (!S_ISREG(named_status.st_mode))
        return FirmwareRead::passed_over;
    // O_NONBLOCK and O_NOFOLLOW, and the same file found again through the
    // open descriptor: what is read is what was checked, should the name
    // have been given to a FIFO, a device or a link meanwhile.
    const Descriptor file(
        openat(directory.get(), firmware_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0)
        return passed_over_unless_short();
    struct stat file_status {};
    if (fstat(file.get(), &file_status) != 0)
        return passed_over_unless_short();
    if (file_status.st_dev != named_status.st_dev || file_status.st_ino != named_status.st_ino ||
        !S_ISREG(file_status.st_mode) || !trusted(file_status, user) || file_status.st_size < 0 ||
        static_cast<std::uint64_t>(file_status.st_size) > firmware_file_limit)
        return FirmwareRead::passed_over;
    const Buffer bytes(firmware_file_limit + 1);
    if (bytes.get() == nullptr)
        return FirmwareRead::short_of_resources;
    std::size_t got = 0;
    switch (read_bounded(file.get(), bytes.get(), got)) {
    case FileRead::whole:
        break;
    case FileRead::too_long:
        return FirmwareRead::passed_over;
    case FileRead::failed:
        return passed_over_unless_short();
    }
    ImageHeader header;
    if (!read_header(bytes.get(), got, header))
        return FirmwareRead::passed_over;
    return image.assign(bytes.get(), header.size, header.load_address, header.boot_address)
               ? FirmwareRead::taken
               : FirmwareRead::short_of_resources;
}

FirmwareRead find_audio_firmware(FirmwareImage& image)
{
    const uid_t user = geteuid();
    const char* folders[4] = {std::getenv("LIBFREENECT_FIRMWARE_PATH"), nullptr, "/usr/local/share/libfreenect",
                              "/usr/share/libfreenect"};
    char home_folder[4096];
    const char* home = std::getenv("HOME");
    if (absolute(home)) {
        const int length = std::snprintf(home_folder, sizeof home_folder, "%s/.libfreenect", home);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof home_folder)
            folders[1] = home_folder;
    }
    for (const char* folder : folders) {
        if (!absolute(folder))
            continue;
        const FirmwareRead read = read_trusted_firmware(folder, user, image);
        // Short of descriptors or memory, the search would pass over a good
        // image for a reason of the program's: it says so instead.
        if (read != FirmwareRead::passed_over)
            return read;
    }
    return FirmwareRead::passed_over;
}
