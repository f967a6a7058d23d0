// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_USB_DEVICE_H
#define SENSOR_TILT_LIBUSB_USB_DEVICE_H

#include <libusb.h>

#include <cstdint>

#include "monotonic_clock.h"
#include "sensor_bus.h"
#include "sensor_tilt/sensor_runtime.h"

// How a transfer ended, and so how the exchange it belongs to did (the
// firmware upload's and the tilt's).
enum class TransferEnd {
    done,          // it completed
    stalled,       // the device stalled the endpoint, which stays halted until it is cleared
    failed,        // any other error of the device's or the kernel's, or an answer that says no
    silent,        // no answer within the silence given
    out_of_time,   // the phase's deadline came first
    left,          // the device left the bus
    no_resources,  // libusb ran short of memory
};

// The status of a call whose exchange ended so: 0 where it was done; a
// device that stopped answering timed out; a runtime short of memory
// failed; a device that did not take it, or left, gives refused, the
// caller's.
sensor_status transfer_status(TransferEnd end, sensor_status refused);

// The interface that takes the commands of the motor device and of the
// audio device alike.
constexpr int command_interface = 0;

// The most a transfer carries: a packet of a high-speed bulk endpoint (a
// page's chunk, a reply read whole), or a control request's setup packet
// and as much data.
constexpr int bulk_capacity = 512;
constexpr int transfer_capacity = LIBUSB_CONTROL_SETUP_SIZE + bulk_capacity;

// One device of a sensor, opened with its command interface claimed, so
// that no other program talks to it meanwhile, and its one transfer and
// buffer. A transfer is submitted, then waited for in slices of libusb's
// event handling, so that a silence, the phase's deadline and the device
// leaving the bus are each seen within a slice (libusb's synchronous calls
// wait without end for a cancelled transfer that does not come back).
// Before a silence or the deadline is declared, the pending events are
// handled once more: an answer that came while the program was held back
// (stopped, throttled) is still taken.
//
// A transfer given up is cancelled, and its cancellation waited on for a
// bound of its own. One that never comes back from it is abandoned: the
// kernel may still write to it, so the transfer, its buffer and the handle
// stay as they are for the rest of the run, the destructor releases
// nothing, every later transfer ends silent at once, and libusb's context
// must not be ended (abandoned()).
class UsbDevice {
public:
    UsbDevice() = default;
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;
    ~UsbDevice() { release(); }

    // Opens the device and claims its command interface, letting go of the one
    // held before (or, abandoned, leaving it as it is). libusb_open and the
    // claim ask only the kernel, never the device, so they need no deadline.
    // Gives 0, or why not: this user may not open it (status_no_permission),
    // another program holds it (status_motor_not_reachable), it left the bus
    // since it was listed (status_no_sensor where its whole sensor left with
    // it; otherwise the device is restarting, its firmware just uploaded by
    // another program, which holds it), or the runtime is short of memory or
    // descriptors (status_library_failed).
    sensor_status claim(libusb_context* usb, libusb_device* device);

    // Lets go of the claim and the handle, unless abandoned.
    void release();

    libusb_device* device() const { return device_; }
    const BusPlace& place() const { return place_; }

    // The deadline of the phase the next transfers belong to, on the
    // monotonic clock.
    void limit_to(std::int64_t until_ms) { until_ms_ = until_ms; }

    // What a bulk transfer sends or receives.
    unsigned char* buffer() { return buffer_; }

    // How much to read from the endpoint for a message of at least least
    // bytes: a device may send it in a longer packet, and a read of fewer
    // bytes than the packet brings overflows, losing it. A whole packet of
    // the endpoint's, where it fits the buffer; else the buffer.
    int packet_read_length(unsigned char endpoint, int least) const
    {
        const int packet = libusb_get_max_packet_size(device_, endpoint);
        return packet >= least && packet <= bulk_capacity ? packet : bulk_capacity;
    }

    // A bulk transfer of length bytes of the buffer, given up after
    // silence_ms without an answer, or at the deadline; actual is what
    // moved. what names it in the diagnostics of a transfer that fails;
    // none, for a probe whose failure is no news. A stalled bulk endpoint
    // is cleared before it returns.
    TransferEnd bulk(const char* what, unsigned char endpoint, int length, std::int64_t silence_ms, int& actual);

    // A control transfer without data, as bulk.
    TransferEnd control(const char* what, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::int64_t silence_ms);

    // A control transfer that reads at most length bytes, as bulk; what it
    // read is at control_data(), and actual says how much.
    TransferEnd control_in(const char* what, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::uint16_t length, std::int64_t silence_ms, int& actual);
    const unsigned char* control_data() const { return buffer_ + LIBUSB_CONTROL_SETUP_SIZE; }

    // Resets the device, as libusb does, the kernel bounding it: libusb's
    // result.
    int reset();

    // Lets go of the command interface, in libusb's count too, and claims
    // it again: libusb's result.
    int claim_again();

    // Clears a halt of the endpoint; the kernel bounds the request.
    void clear_halt(unsigned char endpoint);

    // Whether a transfer never came back from its cancellation.
    bool abandoned() const { return abandoned_; }

    // How many transfers the kernel took at their submission (one it
    // refused there, or one never submitted, never reached the device).
    unsigned long submissions_taken() const { return submissions_taken_; }

    // When the device was seen gone, on the monotonic clock (-1: it was not
    // since it was claimed or forgot_departure()). seen_gone() records it
    // for a departure its caller saw, unless one was recorded already, and
    // gives the end of whatever the caller was at.
    std::int64_t left_at_ms() const { return left_at_ms_; }
    TransferEnd seen_gone()
    {
        if (left_at_ms_ < 0)
            left_at_ms_ = monotonic_ms();
        return TransferEnd::left;
    }
    void forgot_departure() { left_at_ms_ = -1; }

private:
    TransferEnd run(const char* what, std::int64_t silence_ms);
    TransferEnd cancel(const char* what, TransferEnd why, std::int64_t started_ms);
    void handle_events(long slice_ms);
    static void LIBUSB_CALL on_completion(libusb_transfer* transfer);

    libusb_context* usb_ = nullptr;
    libusb_device* device_ = nullptr;  // a reference of its own: a device that left stays known
    BusPlace place_;
    libusb_device_handle* handle_ = nullptr;
    libusb_transfer* transfer_ = nullptr;
    unsigned char* buffer_ = nullptr;
    int completed_ = 0;  // as libusb's event handling takes it
    bool abandoned_ = false;
    std::int64_t until_ms_ = 0;
    std::int64_t left_at_ms_ = -1;
    unsigned long submissions_taken_ = 0;
};

#endif
