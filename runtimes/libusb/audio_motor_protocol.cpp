// SPDX-License-Identifier: Apache-2.0
#include "audio_motor_protocol.h"

#include <cstdint>

#include "little_endian.h"

namespace {

// Builds the tilt command and reads its reply, both as little-endian 32-bit words; the tag at
// offset 4 of each ties a reply to its command.
constexpr std::uint32_t tilt_command = 0x803b;

}  // namespace

AudioCommand audio_tilt_command(std::uint32_t tag, std::int32_t degrees)
{
    AudioCommand command{};
    put_le32(&command[0], audio_command_magic);
    put_le32(&command[4], tag);
    put_le32(&command[8], 0);
    put_le32(&command[12], tilt_command);
    // The device reads a two's-complement word; the conversion to unsigned
    // is modular, so a negative angle keeps its bits.
    put_le32(&command[16], static_cast<std::uint32_t>(degrees));
    return command;
}

bool audio_reply_accepts(const AudioReply& reply, std::uint32_t tag)
{
    // A reply to another tag, or one with a nonzero third word, is refused.
    return get_le32(&reply[0]) == audio_reply_magic && get_le32(&reply[4]) == tag && get_le32(&reply[8]) == 0;
}

bool audio_reply_is_one(const AudioReply& reply)
{
    return get_le32(&reply[0]) == audio_reply_magic;
}

std::uint32_t audio_reply_tag(const AudioReply& reply)
{
    return get_le32(&reply[4]);
}

std::uint32_t command_tag_at(const timespec& now)
{
    // Nanoseconds stay below 2^30, so the seconds' two lowest bits land above them: 5 s and 7 ns
    // give 0x40000007.
    const std::uint32_t tag = static_cast<std::uint32_t>(now.tv_nsec) ^ (static_cast<std::uint32_t>(now.tv_sec) << 30);
    // 0 becomes 2 and 1 becomes 3.
    return tag < 2 ? tag + 2 : tag;
}

std::uint32_t fresh_command_tag()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return command_tag_at(now);
}
