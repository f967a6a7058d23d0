// SPDX-License-Identifier: Apache-2.0
#include "bounded_transfer.h"

#include <libusb.h>

#include <cstdint>
#include <cstdlib>

#include "device_limits.h"
#include "diagnostics.h"
#include "sensor_bus.h"

BoundedTransfer::BoundedTransfer(libusb_context* usb, libusb_device_handle* handle, libusb_device* device,
                                 int capacity)
    : usb_(usb),
      handle_(handle),
      device_(device),
      transfer_(libusb_alloc_transfer(0)),
      buffer_(static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(capacity))))
{
}

BoundedTransfer::~BoundedTransfer()
{
    // A transfer the kernel still holds may yet be written to: its memory
    // stays where it is, for as long as the program runs.
    if (abandoned_)
        return;
    if (transfer_ != nullptr)
        libusb_free_transfer(transfer_);
    std::free(buffer_);
}

void LIBUSB_CALL BoundedTransfer::on_completion(libusb_transfer* transfer)
{
    static_cast<BoundedTransfer*>(transfer->user_data)->completed_ = 1;
}

TransferEnd BoundedTransfer::bulk(const char* what, unsigned char endpoint, int length, std::int64_t silence_ms,
                                  int& actual)
{
    // A transfer abandoned stays the kernel's: it is never filled or
    // submitted again, and what its device is asked for next has no answer.
    if (abandoned_)
        return TransferEnd::silent;
    libusb_fill_bulk_transfer(transfer_, handle_, endpoint, buffer_, length, on_completion, this, 0);
    const TransferEnd end = run(what, silence_ms);
    actual = transfer_->actual_length;
    return end;
}

TransferEnd BoundedTransfer::control(const char* what, std::uint8_t request_type, std::uint8_t request,
                                     std::uint16_t value, std::uint16_t index, std::int64_t silence_ms)
{
    if (abandoned_)
        return TransferEnd::silent;
    libusb_fill_control_setup(buffer_, request_type, request, value, index, 0);
    libusb_fill_control_transfer(transfer_, handle_, buffer_, on_completion, this, 0);
    return run(what, silence_ms);
}

TransferEnd BoundedTransfer::control_in(const char* what, std::uint8_t request_type, std::uint8_t request,
                                        std::uint16_t value, std::uint16_t index, std::uint16_t length,
                                        std::int64_t silence_ms, int& actual)
{
    if (abandoned_)
        return TransferEnd::silent;
    libusb_fill_control_setup(buffer_, request_type, request, value, index, length);
    libusb_fill_control_transfer(transfer_, handle_, buffer_, on_completion, this, 0);
    const TransferEnd end = run(what, silence_ms);
    actual = transfer_->actual_length;
    return end;
}

TransferEnd BoundedTransfer::run(const char* what, std::int64_t silence_ms)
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
    if (what != nullptr)
        diagnose_usb_error(what, submitted);
    if (submitted == LIBUSB_ERROR_NO_DEVICE)
        return left();
    if (submitted == LIBUSB_ERROR_NO_MEM)
        return TransferEnd::no_resources;
    if (submitted != 0)
        return TransferEnd::failed;
    std::int64_t looked_at_ms = started_ms;  // the last look at the bus
    while (completed_ == 0) {
        timeval slice{0, event_slice_ms * 1000};
        libusb_handle_events_timeout_completed(usb_, &slice, &completed_);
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
            return cancel(what, left(), started_ms);
        if (over) {
            // The last interval may have been long (the program stopped, a
            // throttled machine): an answer that came meanwhile is taken
            // before the silence is declared.
            timeval none{0, 0};
            libusb_handle_events_timeout_completed(usb_, &none, &completed_);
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
        // takes the next request as it is. The kernel bounds the request.
        if (transfer_->type == LIBUSB_TRANSFER_TYPE_BULK)
            libusb_clear_halt(handle_, transfer_->endpoint);
        return TransferEnd::stalled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return left();
    default:
        return TransferEnd::failed;
    }
}

TransferEnd BoundedTransfer::left()
{
    if (left_at_ms_ < 0)
        left_at_ms_ = monotonic_ms();
    return TransferEnd::left;
}

TransferEnd BoundedTransfer::cancel(const char* what, TransferEnd why, std::int64_t started_ms)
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
    while (completed_ == 0 && monotonic_ms() < limit_ms) {
        timeval slice{0, event_slice_ms * 1000};
        libusb_handle_events_timeout_completed(usb_, &slice, &completed_);
    }
    abandoned_ = completed_ == 0;
    return why;
}
