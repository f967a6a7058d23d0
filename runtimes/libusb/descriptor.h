// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_DESCRIPTOR_H
#define SENSOR_TILT_LIBUSB_DESCRIPTOR_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// A file descriptor of the runtime's, closed in one place.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads until the file's end, or until room bytes are in: one read may give
// less than the file holds (FUSE, NFS, a signal). How many bytes came, or
// -1 with errno.
inline ssize_t read_up_to(int fd, void* buffer, std::size_t room)
{
    std::size_t got = 0;
    while (got < room) {
        const ssize_t read_now = read(fd, static_cast<unsigned char*>(buffer) + got, room - got);
        if (read_now < 0 && errno == EINTR)
            continue;
        if (read_now < 0)
            return -1;
        if (read_now == 0)
            break;
        got += static_cast<std::size_t>(read_now);
    }
    return static_cast<ssize_t>(got);
}

// Out of descriptors (the program's or the system's) or memory: what a
// failed call says of the program, not of the file it was about.
inline bool short_of_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

#endif
