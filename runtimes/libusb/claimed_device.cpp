// SPDX-License-Identifier: Apache-2.0
#include "claimed_device.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "device_limits.h"
#include "diagnostics.h"
#include "monotonic_clock.h"
#include "runtime_statuses.h"
#include "sensor_bus.h"

namespace {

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
    default:
        return status_motor_not_reachable;
    }
}

// The device left the bus since it was listed: what is left of its sensor
// once an unplugged sensor's parts would all have left says which.
sensor_status departed(libusb_context* usb, libusb_device* device)
{
    const BusPlace place = place_of(device);
    const std::int64_t settled_at_ms = monotonic_ms() + departure_settle_ms;
    for (;;) {
        if (!sensor_still_attached(usb, place, device))
            return status_no_sensor;
        if (monotonic_ms() >= settled_at_ms)
            return status_motor_not_reachable;
        pause_ms(look_slice_ms);
    }
}

}  // namespace

sensor_status open_claimed(libusb_context* usb, libusb_device* device, libusb_device_handle** claimed_handle)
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
    diagnose_usb_error("opening the device", opened);
    if (opened == LIBUSB_ERROR_NO_DEVICE)
        return departed(usb, device);
    if (opened != 0)
        return refusal(opened);
    const int claimed = libusb_claim_interface(handle, command_interface);
    if (claimed != 0) {
        diagnose_usb_error("claiming its interface 0", claimed);
        libusb_close(handle);
        return claimed == LIBUSB_ERROR_NO_DEVICE ? departed(usb, device) : refusal(claimed);
    }
    *claimed_handle = handle;
    return 0;
}

void close_claimed(libusb_device_handle* handle)
{
    libusb_release_interface(handle, command_interface);
    libusb_close(handle);
}
