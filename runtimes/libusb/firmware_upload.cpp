// SPDX-License-Identifier: Apache-2.0
#include "firmware_upload.h"

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio_motor_protocol.h"
#include "device_limits.h"
#include "diagnostics.h"
#include "little_endian.h"
#include "monotonic_clock.h"
#include "runtime_statuses.h"
#include "sensor_bus.h"

namespace {

constexpr std::uint32_t write_page = 3;
constexpr std::uint32_t boot = 4;
constexpr std::size_t page_limit = 0x4000;
constexpr int chunk_size = bulk_capacity;
constexpr int command_size = 24;

// The last interval counted may end past the departure budget by a slice
// of each kind.
static_assert(departure_budget_ms + event_slice_ms + look_slice_ms < 1000);
// A reply the bootloader still holds from a stopped upload is there at
// once: this long a silence says there is none left. A stopped upload
// leaves at most one; a few more are read, in case.
constexpr std::int64_t stale_reply_wait_ms = 100;
constexpr int stale_reply_limit = 4;

// One upload, step by step over the device. Each step ends as its last
// transfer did (TransferEnd::failed also where the device answered, but
// not as it should).
class FirmwareUpload {
public:
    FirmwareUpload(libusb_context* usb, UsbDevice& device, std::int64_t until_ms)
        : usb_(usb), device_(device), until_ms_(until_ms)
    {
    }

    sensor_status run(const FirmwareImage& image, DeviceReference& running);

private:
    TransferEnd put_in_step();
    TransferEnd reopen_after_reset();
    TransferEnd clear_halts_and_drain();
    TransferEnd upload(const FirmwareImage& image);
    TransferEnd send_command(std::uint32_t tag, std::uint32_t length, std::uint32_t command, std::uint32_t address);
    TransferEnd send_page(const unsigned char* page, std::size_t length);
    TransferEnd await_reply(std::uint32_t tag);
    sensor_status failure(TransferEnd end);
    sensor_status await_return(DeviceReference& running);

    libusb_context* usb_;
    UsbDevice& device_;  // its place stays the upload's, whatever device comes back there
    std::int64_t until_ms_;
    std::uint32_t next_tag_ = 0;  // the next command's: from the clock, then one more each command
    // A stale reply was dropped, and no reply of this run's has come since:
    // it may have been a stopped run's boot reply, which, once read, boots
    // the device. It then leaves the bus, at a moment of its own (during
    // the drain or this run's first page), and comes back running the
    // firmware that run gave it.
    bool booting_ = false;
    // The device answered out of step: it still held a page of a stopped
    // upload. The upload starts again after a reset.
    bool out_of_step_ = false;
    // Another program took the device as libusb let go of it for the reset.
    bool taken_in_reset_ = false;
};

sensor_status FirmwareUpload::run(const FirmwareImage& image, DeviceReference& running)
{
    next_tag_ = fresh_command_tag();
    device_.limit_to(until_ms_);
    TransferEnd end = TransferEnd::done;
    {
        const DiagnosedPhase phase("the firmware upload");
        // The first attempt resets nothing: a reset is the kernel's to
        // bound, not the runtime's, and a bootloader fresh from its
        // power-up, the usual first run, is in step. A stopped upload's
        // page shows only once the device answers out of step.
        end = clear_halts_and_drain();
        if (end == TransferEnd::done)
            end = upload(image);
        if (out_of_step_) {
            diagnose("upload: the device answered out of step: it is reset, and the upload starts again");
            end = put_in_step();
            if (end == TransferEnd::done)
                end = upload(image);
        }
    }
    if (end == TransferEnd::left && booting_ && !device_.abandoned()) {
        diagnose("upload: the device left the bus after a stale reply: a stopped upload had booted it");
        end = TransferEnd::done;
    }
    return end == TransferEnd::done ? await_return(running) : failure(end);
}

TransferEnd FirmwareUpload::upload(const FirmwareImage& image)
{
    // Tags no earlier run, nor an earlier attempt of this one, has sent: a
    // reply that carries another is known for a late one.
    for (std::size_t offset = 0; offset < image.size(); offset += page_limit) {
        const std::uint32_t tag = next_tag_++;
        const std::size_t length = std::min(page_limit, image.size() - offset);
        // The image fits the 32-bit address space (firmware_image.h).
        const auto address = static_cast<std::uint32_t>(image.load_address() + offset);
        TransferEnd end = send_command(tag, static_cast<std::uint32_t>(length), write_page, address);
        if (end == TransferEnd::done)
            end = send_page(image.data() + offset, length);
        if (end == TransferEnd::done)
            end = await_reply(tag);
        if (end != TransferEnd::done)
            return end;
    }
    const std::uint32_t tag = next_tag_++;
    const TransferEnd end = send_command(tag, 0, boot, image.boot_address());
    return end == TransferEnd::done ? await_reply(tag) : end;
}

// Whatever a stopped program left the bootloader at, and whatever a reset
// does to it (which is not known of the real one): the reset, then the
// halts cleared (a reset clears them on any device that keeps to USB), then
// the replies it still holds read and dropped.
TransferEnd FirmwareUpload::put_in_step()
{
    const int reset = device_.reset();
    diagnose_usb_error("upload: the reset before it", reset);
    if (reset == 0)
        return clear_halts_and_drain();
    if (reset == LIBUSB_ERROR_NO_DEVICE)
        return device_.seen_gone();
    // libusb lets go of the interface for the reset and claims it again
    // after, where the reset went well: another program may have taken it
    // meanwhile, or the device came back from the reset as another, or the
    // reset failed and libusb still counts the interface as claimed.
    // Released in libusb's count too, it is claimed afresh.
    const int claimed = device_.claim_again();
    if (claimed == LIBUSB_ERROR_BUSY) {
        taken_in_reset_ = true;
        return TransferEnd::failed;
    }
    if (claimed != 0)
        return reopen_after_reset();
    // A failed reset may have made the device another one without the claim
    // saying so (libusb may count it as claimed still): the first transfer
    // finds the device gone. A transfer the kernel still holds keeps its
    // handle, which is then not closed.
    const TransferEnd drained = clear_halts_and_drain();
    if (drained != TransferEnd::left || device_.abandoned())
        return drained;
    device_.forgot_departure();
    return reopen_after_reset();
}

// The device came back from the reset as another device, at the same
// place, which the handle no longer reaches (libusb says NOT_FOUND, or the
// handle finds it gone). That one, still in its boot state, is the one to
// upload into, once drained.
TransferEnd FirmwareUpload::reopen_after_reset()
{
    libusb_device* const before = device_.device();
    const std::int64_t limit_ms = monotonic_ms() + answer_limit_ms;
    for (;;) {
        SensorScan scan = audio_device_at(usb_, device_.place());
        if (scan.device && scan.device.get() != before) {
            // Running a firmware already, held by another program
            // meanwhile, or gone again: not this upload's to make.
            if (scan.runs_firmware)
                return TransferEnd::failed;
            diagnose("upload: the device came back from its reset as another, which is opened");
            if (device_.claim(usb_, scan.device.get()) != 0)
                return TransferEnd::failed;
            return clear_halts_and_drain();
        }
        if (!sensor_still_attached(usb_, device_.place(), before))
            return device_.seen_gone();
        if (monotonic_ms() >= limit_ms)
            return TransferEnd::silent;
        pause_ms(look_slice_ms);
    }
}

// A stopped upload may have left an endpoint halted, and a reply no one
// read: the halts are cleared, and the replies read and dropped.
TransferEnd FirmwareUpload::clear_halts_and_drain()
{
    device_.clear_halt(audio_command_endpoint);
    device_.clear_halt(audio_reply_endpoint);
    for (int stale = 0; stale < stale_reply_limit; ++stale) {
        int received = 0;
        // A probe: its silence is the answer hoped for, and no failure.
        const TransferEnd end =
            device_.bulk(nullptr, audio_reply_endpoint, chunk_size, stale_reply_wait_ms, received);
        if (end == TransferEnd::silent)
            return device_.abandoned() ? TransferEnd::silent : TransferEnd::done;
        // An endpoint that stalls (its halt cleared by the transfer) or
        // fails holds no reply.
        if (end == TransferEnd::stalled || end == TransferEnd::failed)
            return TransferEnd::done;
        if (end != TransferEnd::done)
            return end;
        booting_ = true;
        diagnose("upload: dropped a stale reply of %d bytes, left from an upload that was stopped", received);
    }
    // More replies than a stopped upload could leave: not a bootloader in
    // any step the runtime knows.
    return TransferEnd::failed;
}

// The one map from how the upload ended to the status the open gives.
sensor_status FirmwareUpload::failure(TransferEnd end)
{
    if (taken_in_reset_)
        return status_motor_not_reachable;
    // A sensor unplugged is said as such, a device that left alone is an
    // upload that failed.
    if (end == TransferEnd::left)
        return sensor_left(usb_, device_.place(), device_.device(),
                           std::min(monotonic_ms() + departure_settle_ms, device_.left_at_ms() + departure_budget_ms))
                   ? status_no_sensor
                   : status_firmware_missing;
    return transfer_status(end, status_firmware_missing);
}

// After it took its firmware, the audio device leaves the bus and comes back
// as a new device running it, at the same place. Until then the claim is
// held. The device that took the upload is told apart from the one coming
// back, as it may be listed still for a moment after it left.
sensor_status FirmwareUpload::await_return(DeviceReference& running)
{
    const DiagnosedPhase phase("the audio device's return");
    const std::int64_t limit_ms = std::min(monotonic_ms() + return_limit_ms, until_ms_);
    for (bool last_look = false;; last_look = pause_before_look(limit_ms)) {
        SensorScan scan = audio_device_at(usb_, device_.place());
        if (scan.found == SensorOnBus::unreadable)
            return status_library_failed;
        if (scan.device && scan.device.get() != device_.device()) {
            if (!scan.runs_firmware)
                return status_firmware_missing;
            running = static_cast<DeviceReference&&>(scan.device);
            return 0;
        }
        // Its camera and its hub stay while the audio device restarts: with
        // nothing of the sensor left, it was unplugged.
        if (!sensor_still_attached(usb_, device_.place(), device_.device()))
            return status_no_sensor;
        if (last_look)
            return status_timed_out;
    }
}

TransferEnd FirmwareUpload::send_command(std::uint32_t tag, std::uint32_t length, std::uint32_t command,
                                         std::uint32_t address)
{
    const std::uint32_t words[] = {audio_command_magic, tag, length, command, address, 0};
    for (int i = 0; i < 6; ++i)
        put_le32(device_.buffer() + 4 * i, words[i]);
    int sent = 0;
    const TransferEnd end =
        device_.bulk("upload: sending", audio_command_endpoint, command_size, answer_limit_ms, sent);
    return end == TransferEnd::done && sent != command_size ? TransferEnd::failed : end;
}

TransferEnd FirmwareUpload::send_page(const unsigned char* page, std::size_t length)
{
    for (std::size_t offset = 0; offset < length; offset += chunk_size) {
        const int chunk = static_cast<int>(std::min<std::size_t>(chunk_size, length - offset));
        std::memcpy(device_.buffer(), page + offset, static_cast<std::size_t>(chunk));
        int sent = 0;
        const TransferEnd end = device_.bulk("upload: sending", audio_command_endpoint, chunk, answer_limit_ms, sent);
        // A command the device took, and then none of its page: it was
        // still at a page of an upload before, which this data completed.
        if (end == TransferEnd::stalled || end == TransferEnd::failed) {
            out_of_step_ = true;
            return TransferEnd::failed;
        }
        if (end != TransferEnd::done)
            return end;
        if (sent != chunk)
            return TransferEnd::failed;
    }
    return TransferEnd::done;
}

// The reply to the command with this tag. A reply with another tag is an
// earlier command's, late (it came after the drain): dropped, and the
// reply waited for within the same silence. Where none comes after such a
// reply, the command and its page were taken as the data of a page the
// bootloader held from a stopped upload, which that reply answered: out of
// step, and the upload starts again after a reset.
TransferEnd FirmwareUpload::await_reply(std::uint32_t tag)
{
    const std::int64_t asked_at_ms = monotonic_ms();
    bool dropped = false;
    for (;;) {
        const std::int64_t silence_ms = answer_limit_ms - (monotonic_ms() - asked_at_ms);
        int received = 0;
        const TransferEnd end = silence_ms > 0
                                    ? device_.bulk("upload: the reply", audio_reply_endpoint,
                                                   device_.packet_read_length(audio_reply_endpoint, audio_reply_size),
                                                   silence_ms, received)
                                    : TransferEnd::silent;
        if (end == TransferEnd::silent && dropped && !device_.abandoned()) {
            diagnose("upload: command %u had no reply of its own after a late one: out of step",
                     static_cast<unsigned>(tag));
            out_of_step_ = true;
            return TransferEnd::failed;
        }
        if (end != TransferEnd::done)
            return end;
        // Its 12 bytes are the reply: whatever fills the packet after them
        // is not looked at.
        const bool whole = received >= audio_reply_size;
        AudioReply reply{};
        if (whole)
            std::memcpy(reply.data(), device_.buffer(), reply.size());
        if (whole && audio_reply_is_one(reply) && audio_reply_tag(reply) != tag) {
            diagnose("upload: dropped a late reply to another command, tag %u, waiting for command %u's",
                     static_cast<unsigned>(audio_reply_tag(reply)), static_cast<unsigned>(tag));
            dropped = true;
            continue;
        }
        const bool accepted = whole && audio_reply_accepts(reply, tag);
        booting_ = false;
        diagnose_audio_reply("upload", accepted, tag, device_.buffer(), whole ? audio_reply_size : received);
        return accepted ? TransferEnd::done : TransferEnd::failed;
    }
}

}  // namespace

sensor_status upload_firmware(libusb_context* usb, UsbDevice& device, const FirmwareImage& image,
                              std::int64_t until_ms, DeviceReference& running)
{
    return FirmwareUpload(usb, device, until_ms).run(image, running);
}

