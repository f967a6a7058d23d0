/*
 * Finds out why the motor could not be opened by walking the bus in a libusb context of its own
 * and trying to open each motor device it meets. The handle is closed at once, since only the
 * error code matters.
 */
#include "usb_diagnosis.h"

#include <libusb.h>

#include <cstdint>

namespace {

constexpr std::uint16_t microsoft = 0x045e;
constexpr std::uint16_t motor = 0x02b0;
// Cameras and audio devices of the sensor models: newer models have no motor
// device of their own and move the motor through the audio device instead.
constexpr std::uint16_t other_sensor_parts[] = {0x02ae, 0x02ad, 0x02bf, 0x02be, 0x02bb, 0x02c2};

bool is_other_sensor_part(std::uint16_t product)
{
    for (std::uint16_t part : other_sensor_parts)
        if (part == product)
            return true;
    return false;
}

}  // namespace

MotorProblem diagnose_motor()
{
    libusb_context* usb = nullptr;
    // Without libusb nothing can be learned about the bus, so the answer is the general one.
    if (libusb_init(&usb) != 0)
        return MotorProblem::not_reachable;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &devices);
    bool motor_denied = false;
    bool sensor_present = false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 || descriptor.idVendor != microsoft)
            continue;
        if (descriptor.idProduct == motor) {
            sensor_present = true;
            libusb_device_handle* handle = nullptr;
            const int opened = libusb_open(devices[i], &handle);
            // Only a refusal for lack of permission is recorded; other errors leave just
            // sensor_present set and end as not_reachable.
            if (opened == LIBUSB_ERROR_ACCESS)
                motor_denied = true;
            else if (opened == 0)
                libusb_close(handle);
        } else if (is_other_sensor_part(descriptor.idProduct)) {
            sensor_present = true;
        }
    }
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    libusb_exit(usb);

    // A denied motor also sets sensor_present, so this test must come first or no_permission would
    // never be returned.
    if (motor_denied)
        return MotorProblem::no_permission;
    if (sensor_present)
        return MotorProblem::not_reachable;
    return MotorProblem::no_sensor;
}
