// SPDX-License-Identifier: Apache-2.0
#include "motor_commands.h"

#include <cstdint>
#include <cstring>

#include "audio_motor_protocol.h"
#include "device_limits.h"
#include "diagnostics.h"
#include "runtime_statuses.h"

namespace {

constexpr std::uint8_t motor_request_type = 0x40;  // vendor request, host to device
constexpr std::uint8_t motor_set_tilt = 0x31;
// Both go through the device's one buffer, and the command is copied in below with no check of its
// own at run time.
static_assert(sizeof(AudioCommand) <= bulk_capacity && sizeof(AudioReply) <= bulk_capacity);

}  // namespace

std::uint16_t motor_device_tilt_value(std::int32_t degrees)
{
    // Going through the signed type keeps a downward tilt's sign: -10 degrees becomes -20, sent as
    // 0xFFEC, and 10 degrees becomes 20, sent as 0x0014.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(2 * degrees));
}

sensor_status tilt_through_motor_device(UsbDevice& device, std::int32_t degrees)
{
    const std::uint16_t value = motor_device_tilt_value(degrees);
    return transfer_status(device.control("the tilt's control request", motor_request_type, motor_set_tilt, value, 0,
                                          answer_limit_ms),
                           status_tilt_failed);
}

sensor_status tilt_through_audio_device(UsbDevice& device, std::int32_t degrees, std::uint32_t tag)
{
    const AudioCommand command = audio_tilt_command(tag, degrees);
    std::memcpy(device.buffer(), command.data(), command.size());
    int moved = 0;
    TransferEnd end = device.bulk("the tilt's bulk command", audio_command_endpoint,
                                    static_cast<int>(command.size()), answer_limit_ms, moved);
    if (end != TransferEnd::done)
        return transfer_status(end, status_tilt_failed);
    // A bulk transfer can end without an error and still have moved fewer bytes than asked. A
    // command cut short fails the tilt here, with no wait for a reply.
    if (moved != static_cast<int>(command.size()))
        return status_tilt_failed;
    const int reply_length = device.packet_read_length(audio_reply_endpoint, audio_reply_size);
    // The loop has no count of its own. tilt_motor sets the device's limit once, before the
    // command goes, so dropping a late reply does not earn the tilt a fresh limit.
    for (;;) {
        end = device.bulk("the tilt's reply", audio_reply_endpoint, reply_length, answer_limit_ms, moved);
        if (end != TransferEnd::done)
            return transfer_status(end, status_tilt_failed);
        AudioReply reply{};
        // Its 12 bytes are the reply: whatever fills the packet after them
        // is not looked at.
        if (moved < static_cast<int>(reply.size())) {
            diagnose_audio_reply("tilt", false, tag, device.buffer(), moved);
            return status_tilt_failed;
        }
        // From here on only the reply's own bytes count, so the diagnostics below show the same
        // length as the copy they are given.
        moved = static_cast<int>(reply.size());
        std::memcpy(reply.data(), device.buffer(), reply.size());
        // Both tests are needed: the tag means something only in a well-formed reply. Whatever is
        // not one is not skipped as late but judged below, and ends the tilt.
        if (audio_reply_is_one(reply) && audio_reply_tag(reply) != tag) {
            // Another command's, late: read and dropped.
            diagnose("tilt: dropped a late reply to another command, tag %u",
                     static_cast<unsigned>(audio_reply_tag(reply)));
            continue;
        }
        const bool accepted = audio_reply_accepts(reply, tag);
        diagnose_audio_reply("tilt", accepted, tag, reply.data(), moved);
        return accepted ? 0 : status_tilt_failed;
    }
}
