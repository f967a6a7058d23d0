// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_BOUNDED_TRANSFER_H
#define SENSOR_TILT_LIBUSB_BOUNDED_TRANSFER_H

#include <libusb.h>

#include <cstdint>

#include "monotonic_clock.h"

// How a transfer ended.
enum class TransferEnd {
    done,          // it completed
    stalled,       // the device stalled the endpoint, which stays halted until it is cleared
    failed,        // any other error of the device's or the kernel's
    silent,        // no answer within the silence limit
    out_of_time,   // the phase's deadline came first
    left,          // the device left the bus
    no_resources,  // libusb ran short of memory
};

// One transfer at a time to a claimed device, and its buffer: submitted,
// then waited for in slices of libusb's event handling on the monotonic
// clock, so that a silence, the phase's deadline and the device leaving
// the bus are each seen within a slice. libusb's synchronous calls are not
// used: they wait without end for a cancelled transfer that does not come
// back. Before a silence or the deadline is declared, the events already
// pending are handled once more: an answer that came while the program was
// held back (stopped, throttled) is taken.
//
// A transfer given up is cancelled, and its cancellation waited on for a
// bound of its own. One that never comes back from it is abandoned: the
// kernel may still write to it, so the transfer, its buffer and the handle
// stay as they are for the rest of the run, and libusb's context must not
// be ended (abandoned()).
class BoundedTransfer {
public:
    // device is the handle's, for the look at the bus between slices.
    BoundedTransfer(libusb_context* usb, libusb_device_handle* handle, libusb_device* device, int capacity);
    BoundedTransfer(const BoundedTransfer&) = delete;
    BoundedTransfer& operator=(const BoundedTransfer&) = delete;
    ~BoundedTransfer();

    // Whether the transfer and its buffer could be had.
    bool ready() const { return transfer_ != nullptr && buffer_ != nullptr; }

    // What a bulk transfer sends or receives; a control transfer's data
    // stage follows its 8-byte setup packet.
    unsigned char* buffer() { return buffer_; }

    // The deadline of the phase the next transfers belong to, on the
    // monotonic clock.
    void limit_to(std::int64_t until_ms) { until_ms_ = until_ms; }

    // A bulk transfer of length bytes of the buffer, given up after
    // silence_ms without an answer, or at the deadline; actual is what moved. what names it in the diagnostics of
    // a transfer that fails; none, for a probe whose failure is no news.
    TransferEnd bulk(const char* what, unsigned char endpoint, int length, std::int64_t silence_ms, int& actual);

    // A control transfer without data, as bulk.
    TransferEnd control(const char* what, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::int64_t silence_ms);

    // A control transfer that reads at most length bytes, as bulk; what it
    // read is at control_data(), and actual says how much.
    TransferEnd control_in(const char* what, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::uint16_t length, std::int64_t silence_ms, int& actual);
    const unsigned char* control_data() const { return buffer_ + LIBUSB_CONTROL_SETUP_SIZE; }

    // The device the transfers go to from now on, where a reset made it
    // another: none may be in flight.
    void retarget(libusb_device_handle* handle, libusb_device* device)
    {
        handle_ = handle;
        device_ = device;
        left_at_ms_ = -1;
    }

    // The device the transfers go to.
    libusb_device* device() const { return device_; }

    // Whether the transfer never came back from its cancellation: every
    // later call then ends silent at once, and touches nothing.
    bool abandoned() const { return abandoned_; }

    // When the device was seen gone, on the monotonic clock (-1: it was not).
    std::int64_t left_at_ms() const { return left_at_ms_; }

private:
    TransferEnd run(const char* what, std::int64_t silence_ms);
    TransferEnd cancel(const char* what, TransferEnd why, std::int64_t started_ms);
    TransferEnd left();
    static void LIBUSB_CALL on_completion(libusb_transfer* transfer);

    libusb_context* usb_;
    libusb_device_handle* handle_;
    libusb_device* device_;
    libusb_transfer* transfer_;
    unsigned char* buffer_;
    int completed_ = 0;  // as libusb's event handling takes it
    bool abandoned_ = false;
    std::int64_t until_ms_ = 0;
    std::int64_t left_at_ms_ = -1;
};

#endif
