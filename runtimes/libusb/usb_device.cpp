// SPDX-License-Identifier: Apache-2.0
#include "usb_device.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "device_limits.h"
#include "diagnostics.h"
#include "runtime_statuses.h"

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

}  // namespace

sensor_status transfer_status(TransferEnd end, sensor_status refused)
{
    if (end == TransferEnd::done)
        return 0;
    if (end == TransferEnd::silent || end == TransferEnd::out_of_time)
        return status_timed_out;
    return end == TransferEnd::no_resources ? status_library_failed : refused;
}

sensor_status UsbDevice::claim(libusb_context* usb, libusb_device* device)
{
    if (abandoned_) {
        // The abandoned transfer's handle stays claimed in its own context:
        // that context cannot open the device again.
        if (usb == usb_)
            return status_library_failed;
        // What the abandoned transfer touches stays the kernel's, reachable
        // through the context its owner leaves as it is, and its completion
        // no longer points here: a new open starts afresh beside it.
        handle_ = nullptr;
        device_ = nullptr;
        transfer_ = nullptr;
        buffer_ = nullptr;
        abandoned_ = false;
    }
    release();
    usb_ = usb;
    device_ = libusb_ref_device(device);
    place_ = place_of(device);
    left_at_ms_ = -1;
    transfer_ = libusb_alloc_transfer(0);
    buffer_ = static_cast<unsigned char*>(std::malloc(transfer_capacity));
    if (transfer_ == nullptr || buffer_ == nullptr)
        return status_library_failed;
    libusb_device_handle* handle = nullptr;
    int result = libusb_open(device, &handle);
    // libusb says LIBUSB_ERROR_IO when the device's node cannot be opened
    // for want of a descriptor, and leaves errno undocumented: a probe says
    // whether one is to be had.
    if (result == LIBUSB_ERROR_IO && !descriptor_free())
        return status_library_failed;
    diagnose_usb_error("opening the device", result);
    if (result == 0) {
        result = libusb_claim_interface(handle, command_interface);
        diagnose_usb_error("claiming its interface 0", result);
        if (result != 0)
            libusb_close(handle);
    }
    if (result == LIBUSB_ERROR_NO_DEVICE)
        return sensor_left(usb_, place_, device_, monotonic_ms() + departure_settle_ms) ? status_no_sensor
                                                                                        : status_motor_not_reachable;
    if (result != 0)
        return refusal(result);
    handle_ = handle;
    return 0;
}

void UsbDevice::release()
{
    // A transfer the kernel may still write to keeps everything it touches.
    if (abandoned_)
        return;
    if (handle_ != nullptr) {
        libusb_release_interface(handle_, command_interface);
        libusb_close(handle_);
        handle_ = nullptr;
    }
    if (device_ != nullptr)
        libusb_unref_device(device_);
    device_ = nullptr;
    if (transfer_ != nullptr)
        libusb_free_transfer(transfer_);
    transfer_ = nullptr;
    std::free(buffer_);
    buffer_ = nullptr;
}

void LIBUSB_CALL UsbDevice::on_completion(libusb_transfer* transfer)
{
    // An abandoned transfer has no owner left to tell.
    if (transfer->user_data != nullptr)
        static_cast<UsbDevice*>(transfer->user_data)->completed_ = 1;
}

TransferEnd UsbDevice::bulk(const char* what, unsigned char endpoint, int length, std::int64_t silence_ms, int& actual)
{
    actual = 0;
    // A transfer abandoned stays the kernel's: it is never filled or
    // submitted again, and what its device is asked for next has no answer.
    if (abandoned_)
        return TransferEnd::silent;
    libusb_fill_bulk_transfer(transfer_, handle_, endpoint, buffer_, length, on_completion, this, 0);
    const TransferEnd end = run(what, silence_ms);
    actual = transfer_->actual_length;
    return end;
}

TransferEnd UsbDevice::control(const char* what, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                               std::uint16_t index, std::int64_t silence_ms)
{
    int actual = 0;
    return control_in(what, request_type, request, value, index, 0, silence_ms, actual);
}

TransferEnd UsbDevice::control_in(const char* what, std::uint8_t request_type, std::uint8_t request,
                                  std::uint16_t value, std::uint16_t index, std::uint16_t length,
                                  std::int64_t silence_ms, int& actual)
{
    actual = 0;
    if (abandoned_)
        return TransferEnd::silent;
    libusb_fill_control_setup(buffer_, request_type, request, value, index, length);
    libusb_fill_control_transfer(transfer_, handle_, buffer_, on_completion, this, 0);
    const TransferEnd end = run(what, silence_ms);
    actual = transfer_->actual_length;
    return end;
}

int UsbDevice::reset()
{
    return libusb_reset_device(handle_);
}

int UsbDevice::claim_again()
{
    libusb_release_interface(handle_, command_interface);
    return libusb_claim_interface(handle_, command_interface);
}

void UsbDevice::clear_halt(unsigned char endpoint)
{
    libusb_clear_halt(handle_, endpoint);
}

void UsbDevice::handle_events(long slice_ms)
{
    timeval slice{0, slice_ms * 1000};
    libusb_handle_events_timeout_completed(usb_, &slice, &completed_);
}

TransferEnd UsbDevice::run(const char* what, std::int64_t silence_ms)
{
    // A device that answers every request at once, but never the one wanted,
    // must not hold its caller past the deadline either.
    const std::int64_t started_ms = monotonic_ms();
    if (started_ms >= until_ms_) {
        if (what != nullptr)
            diagnose("%s: out of time", what);
        return TransferEnd::out_of_time;
    }
    const std::int64_t silent_at_ms = started_ms + silence_ms;
    completed_ = 0;
    const int submitted = libusb_submit_transfer(transfer_);
    if (submitted == 0)
        ++submissions_taken_;
    if (what != nullptr)
        diagnose_usb_error(what, submitted);
    if (submitted == LIBUSB_ERROR_NO_DEVICE)
        return seen_gone();
    if (submitted == LIBUSB_ERROR_NO_MEM)
        return TransferEnd::no_resources;
    if (submitted != 0)
        return TransferEnd::failed;
    std::int64_t looked_at_ms = started_ms;  // the last look at the bus
    while (completed_ == 0) {
        handle_events(event_slice_ms);
        if (completed_ != 0)
            break;
        // libusb returns once it has handled any event: the bus, whose
        // listing costs far more than a slice of events, is looked at once
        // a slice.
        const std::int64_t now_ms = monotonic_ms();
        const bool over = now_ms >= silent_at_ms || now_ms >= until_ms_;
        if (now_ms - looked_at_ms < event_slice_ms && !over)
            continue;
        looked_at_ms = now_ms;
        if (!still_attached(usb_, device_))
            return cancel(what, seen_gone(), started_ms);
        if (over) {
            // The last interval may have been long (the program stopped, a
            // throttled machine): an answer that came meanwhile is taken.
            // A stop inside the event handling above ends in it, so this
            // look is for one between it and the clock's reading: defensive.
            handle_events(0);
            if (completed_ != 0)
                break;
            return cancel(what, now_ms >= silent_at_ms ? TransferEnd::silent : TransferEnd::out_of_time, started_ms);
        }
    }
    if (what != nullptr)
        diagnose_transfer_status(what, transfer_->status);
    switch (transfer_->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return TransferEnd::done;
    case LIBUSB_TRANSFER_STALL:
        // A bulk endpoint stays halted until it is cleared, for this run's
        // next transfer and the next program's alike; a control endpoint
        // takes the next request as it is.
        if (transfer_->type == LIBUSB_TRANSFER_TYPE_BULK)
            clear_halt(transfer_->endpoint);
        return TransferEnd::stalled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return seen_gone();
    default:
        return TransferEnd::failed;
    }
}

TransferEnd UsbDevice::cancel(const char* what, TransferEnd why, std::int64_t started_ms)
{
    const std::int64_t now_ms = monotonic_ms();
    if (what != nullptr)
        diagnose("%s: %s after %lld ms", what,
                 why == TransferEnd::left     ? "the device left the bus"
                 : why == TransferEnd::silent ? "no answer"
                                              : "out of time",
                 static_cast<long long>(now_ms - started_ms));
    libusb_cancel_transfer(transfer_);
    const std::int64_t limit_ms =
        why == TransferEnd::left ? left_at_ms_ + departed_cancel_limit_ms : now_ms + cancel_limit_ms;
    while (completed_ == 0 && monotonic_ms() < limit_ms)
        handle_events(event_slice_ms);
    abandoned_ = completed_ == 0;
    // The kernel may end it after this object is gone.
    if (abandoned_)
        transfer_->user_data = nullptr;
    return why;
}
