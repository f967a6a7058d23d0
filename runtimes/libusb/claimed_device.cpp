// SPDX-License-Identifier: Apache-2.0
#include "claimed_device.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>

#include "runtime_statuses.h"

namespace {

constexpr int command_interface = 0;

bool descriptor_free()
{
    const int probe = open("/", O_PATH | O_CLOEXEC);
    if (probe < 0)
        return errno != EMFILE && errno != ENFILE;
    close(probe);
    return true;
}

sensor_status refusal(int usb_error)
{
    switch (usb_error) {
    case LIBUSB_ERROR_ACCESS:
        return status_no_permission;
    case LIBUSB_ERROR_NO_MEM:
        return status_library_failed;
    // It left the bus since it was listed: unplugged.
    case LIBUSB_ERROR_NO_DEVICE:
        return status_no_sensor;
    default:
        return status_motor_not_reachable;
    }
}

}  // namespace

sensor_status open_claimed(libusb_device* device, libusb_device_handle** claimed_handle)
{
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    // libusb says LIBUSB_ERROR_IO when the device's node cannot be opened
    // for want of a descriptor, and leaves errno undocumented: a probe says
    // whether one is to be had. No test reaches this: a session starts with
    // more descriptors free than a run ever holds (motor_session.cpp), so
    // only a host program's own thread could take the last one meanwhile.
    if (opened == LIBUSB_ERROR_IO && !descriptor_free())
        return status_library_failed;
    if (opened != 0)
        return refusal(opened);
    const int claimed = libusb_claim_interface(handle, command_interface);
    if (claimed != 0) {
        libusb_close(handle);
        return refusal(claimed);
    }
    *claimed_handle = handle;
    return 0;
}

void close_claimed(libusb_device_handle* handle)
{
    libusb_release_interface(handle, command_interface);
    libusb_close(handle);
}
