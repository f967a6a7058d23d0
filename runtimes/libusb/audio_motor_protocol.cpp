// SPDX-License-Identifier: Apache-2.0
#include "audio_motor_protocol.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint32_t command_magic = 0x06022009;
constexpr std::uint32_t reply_magic = 0x0a6fe000;
constexpr std::uint32_t tilt_command = 0x803b;

void put_le32(unsigned char* out, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get_le32(const unsigned char* in)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

AudioCommand audio_tilt_command(std::uint32_t tag, std::int32_t degrees)
{
    AudioCommand command{};
    put_le32(&command[0], command_magic);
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
    return get_le32(&reply[0]) == reply_magic && get_le32(&reply[4]) == tag && get_le32(&reply[8]) == 0;
}
