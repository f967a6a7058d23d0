// SPDX-License-Identifier: Apache-2.0
#include "firmware_upload.h"

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio_motor_protocol.h"
#include "bounded_transfer.h"
#include "claimed_device.h"
#include "device_limits.h"
#include "diagnostics.h"
#include "little_endian.h"

namespace {

constexpr std::uint32_t write_page = 3;
constexpr std::uint32_t boot = 4;
constexpr std::size_t page_limit = 0x4000;
constexpr int chunk_size = 512;
constexpr int command_size = 24;
constexpr int reply_size = 12;

// The last interval counted may end past the departure budget by a slice
// of each kind.
static_assert(departure_budget_ms + event_slice_ms + look_slice_ms < 1000);

}  // namespace

FirmwareUpload::FirmwareUpload(libusb_context* usb, libusb_device* device)
    : usb_(usb), device_(libusb_ref_device(device)), place_(place_of(device))
{
}

FirmwareUpload::~FirmwareUpload()
{
    // A transfer the kernel still holds may yet be written to: the handle
    // it was made on stays open, for as long as the program runs.
    if (abandoned_)
        return;
    if (handle_ != nullptr)
        close_claimed(handle_);
    libusb_unref_device(device_);
}

sensor_status FirmwareUpload::open()
{
    return open_claimed(device_, &handle_);
}

UploadOutcome FirmwareUpload::run(const FirmwareImage& image, RunningTime& clock, std::int64_t limit_ms)
{
    const DiagnosedPhase phase("the firmware upload");
    clock_ = &clock;
    limit_ms_ = limit_ms;
    BoundedTransfer transfer(usb_, handle_, device_, clock, chunk_size);
    if (!transfer.ready())
        return UploadOutcome::no_resources;
    transfer_ = &transfer;
    const UploadOutcome outcome = upload(image);
    abandoned_ = transfer.abandoned();
    transfer_ = nullptr;
    return outcome;
}

UploadOutcome FirmwareUpload::upload(const FirmwareImage& image)
{
    std::uint32_t tag = 0;
    for (std::size_t offset = 0; offset < image.size(); offset += page_limit, ++tag) {
        const std::size_t length = std::min(page_limit, image.size() - offset);
        // The image fits the 32-bit address space (firmware_image.h).
        const auto address = static_cast<std::uint32_t>(image.load_address() + offset);
        Step step = send_command(tag, static_cast<std::uint32_t>(length), write_page, address);
        if (step == Step::done)
            step = send_page(image.data() + offset, length);
        if (step == Step::done)
            step = await_reply(tag);
        if (step != Step::done)
            return outcome(step);
    }
    Step step = send_command(tag, 0, boot, image.boot_address());
    if (step == Step::done)
        step = await_reply(tag);
    return outcome(step);
}

UploadOutcome FirmwareUpload::outcome(Step step)
{
    switch (step) {
    case Step::done:
        return UploadOutcome::booted;
    case Step::refused:
        return UploadOutcome::refused;
    case Step::silent:
        return UploadOutcome::silent;
    case Step::out_of_time:
        return UploadOutcome::out_of_time;
    case Step::left:
        break;
    case Step::no_resources:
        return UploadOutcome::no_resources;
    }
    return departure();
}

// Whether the rest of the sensor left with the device: a sensor unplugged
// is said as such, a device that left alone is an upload that failed.
UploadOutcome FirmwareUpload::departure()
{
    const std::int64_t settled_at_ms =
        std::min(clock_->elapsed_ms() + departure_settle_ms, transfer_->left_at_ms() + departure_budget_ms);
    while (clock_->elapsed_ms() < settled_at_ms) {
        if (!sensor_still_attached(usb_, place_, device_))
            return UploadOutcome::sensor_left;
        clock_->pause(look_slice_ms);
    }
    return sensor_still_attached(usb_, place_, device_) ? UploadOutcome::device_left : UploadOutcome::sensor_left;
}

FirmwareUpload::Step FirmwareUpload::send_command(std::uint32_t tag, std::uint32_t length, std::uint32_t command,
                                                  std::uint32_t address)
{
    const std::uint32_t words[] = {audio_command_magic, tag, length, command, address, 0};
    for (int i = 0; i < 6; ++i)
        put_le32(transfer_->buffer() + 4 * i, words[i]);
    int sent = 0;
    const Step step = transfer(audio_command_endpoint, command_size, sent);
    return step == Step::done && sent != command_size ? Step::refused : step;
}

FirmwareUpload::Step FirmwareUpload::send_page(const unsigned char* page, std::size_t length)
{
    for (std::size_t offset = 0; offset < length; offset += chunk_size) {
        const int chunk = static_cast<int>(std::min<std::size_t>(chunk_size, length - offset));
        std::memcpy(transfer_->buffer(), page + offset, static_cast<std::size_t>(chunk));
        int sent = 0;
        const Step step = transfer(audio_command_endpoint, chunk, sent);
        if (step != Step::done)
            return step;
        if (sent != chunk)
            return Step::refused;
    }
    return Step::done;
}

FirmwareUpload::Step FirmwareUpload::await_reply(std::uint32_t tag)
{
    int received = 0;
    const Step step = transfer(audio_reply_endpoint, chunk_size, received);
    if (step != Step::done)
        return step;
    const unsigned char* reply = transfer_->buffer();
    const bool wanted = received == reply_size && get_le32(reply) == audio_reply_magic &&
                        get_le32(reply + 4) == tag && get_le32(reply + 8) == 0;
    diagnose_audio_reply("upload", wanted, tag, reply, received);
    return wanted ? Step::done : Step::refused;
}

FirmwareUpload::Step FirmwareUpload::transfer(unsigned char endpoint, int length, int& actual)
{
    const char* what = endpoint == audio_reply_endpoint ? "upload: the reply" : "upload: sending";
    switch (transfer_->bulk(what, endpoint, length, answer_limit_ms, limit_ms_, actual)) {
    case TransferEnd::done:
        return Step::done;
    case TransferEnd::stalled:
    case TransferEnd::failed:
        // A stall, an error or a short reply: the device did not take it.
        return Step::refused;
    case TransferEnd::silent:
        return Step::silent;
    case TransferEnd::out_of_time:
        return Step::out_of_time;
    case TransferEnd::left:
        return Step::left;
    case TransferEnd::no_resources:
        break;
    }
    return Step::no_resources;
}
