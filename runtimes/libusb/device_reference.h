// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_DEVICE_REFERENCE_H
#define SENSOR_TILT_LIBUSB_DEVICE_REFERENCE_H

#include <libusb.h>

// One reference to a libusb device, given back in one place: a device that
// leaves the bus stays known to whoever holds one.
class DeviceReference {
public:
    DeviceReference() = default;
    // Takes over a reference the caller holds.
    explicit DeviceReference(libusb_device* referenced) : device_(referenced) {}
    // A reference of its own to the device.
    static DeviceReference to(libusb_device* device) { return DeviceReference(libusb_ref_device(device)); }

    DeviceReference(const DeviceReference&) = delete;
    DeviceReference& operator=(const DeviceReference&) = delete;
    DeviceReference(DeviceReference&& other) noexcept : device_(other.device_) { other.device_ = nullptr; }
    DeviceReference& operator=(DeviceReference&& other) noexcept
    {
        if (this != &other) {
            give_back();
            device_ = other.device_;
            other.device_ = nullptr;
        }
        return *this;
    }
    ~DeviceReference() { give_back(); }

    libusb_device* get() const { return device_; }
    explicit operator bool() const { return device_ != nullptr; }

private:
    void give_back()
    {
        if (device_ != nullptr)
            libusb_unref_device(device_);
        device_ = nullptr;
    }

    libusb_device* device_ = nullptr;
};

#endif
