// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_DESCRIPTOR_H
#define SENSOR_TILT_LIBUSB_DESCRIPTOR_H

#include <unistd.h>

#include <cerrno>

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

// Out of descriptors (the program's or the system's) or memory: what a
// failed call says of the program, not of the file it was about.
inline bool short_of_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

#endif
