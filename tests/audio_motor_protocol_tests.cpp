// SPDX-License-Identifier: Apache-2.0
// The newer models' motor command and the check of the device's reply.
#include <cstdint>
#include <string>

#include "audio_motor_protocol.h"
#include "check.h"

namespace {

// Writes the high half of each byte first and keeps the bytes in memory order, so a little-endian
// number shows its lowest byte first.
std::string hex(const unsigned char* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

}  // namespace

int main()
{
    // The tag fills bytes 4 to 7 and the degrees the last four of 20, both little-endian: -12 is
    // 0xfffffff4, hence "f4ffffff", and 27 is 0x1b. The third tag has four different bytes, so a
    // wrong byte order would show.
    const struct {
        std::uint32_t tag;
        std::int32_t degrees;
        const char* bytes;
    } commands[] = {
        {1, -12, "0920020601000000000000003b800000f4ffffff"},
        {1, 27, "0920020601000000000000003b8000001b000000"},
        {0x01020304, 0, "0920020604030201000000003b80000000000000"},
    };
    for (const auto& c : commands) {
        const AudioCommand command = audio_tilt_command(c.tag, c.degrees);
        const std::string got = hex(command.data(), command.size());
        check::record(got == c.bytes, "audio_tilt_command(" + std::to_string(c.tag) + ", " +
                                          std::to_string(c.degrees) + ") = " + got + ", expected " + c.bytes);
    }

    // A reply with another tag is a reply still, another command's: the
    // tilt reads it and drops it.
    const struct {
        // Each reply is judged as an answer to tag 7. Being a reply and being accepted are
        // separate: a non-zero status after the tag is still a reply, but not an accepted one.
        const char* what;
        AudioReply reply;
        bool is_one;
        std::uint32_t tag;
        bool accepted;
    } replies[] = {
        {"the reply to tag 7", {0x00, 0xe0, 0x6f, 0x0a, 7, 0, 0, 0, 0, 0, 0, 0}, true, 7, true},
        {"another tag", {0x00, 0xe0, 0x6f, 0x0a, 8, 0, 0, 0, 0, 0, 0, 0}, true, 8, false},
        {"an earlier run's, tag 1", {0x00, 0xe0, 0x6f, 0x0a, 1, 0, 0, 0, 0, 0, 0, 0}, true, 1, false},
        {"the command's magic echoed", {0x09, 0x20, 0x02, 0x06, 7, 0, 0, 0, 0, 0, 0, 0}, false, 7, false},
        {"a failure status", {0x00, 0xe0, 0x6f, 0x0a, 7, 0, 0, 0, 1, 0, 0, 0}, true, 7, false},
        {"a tag of all four bytes", {0x00, 0xe0, 0x6f, 0x0a, 4, 3, 2, 1, 0, 0, 0, 0}, true, 0x01020304, false},
        {"nothing", {}, false, 0, false},
    };
    for (const auto& r : replies) {
        // The texts state the opposite of what is expected, since they describe a failure: a reply
        // that should be accepted reads "is refused".
        check::record(audio_reply_accepts(r.reply, 7) == r.accepted,
                      std::string(r.what) + (r.accepted ? " is refused" : " is accepted"));
        check::record(audio_reply_is_one(r.reply) == r.is_one,
                      std::string(r.what) + (r.is_one ? " is not taken for a reply" : " is taken for a reply"));
        // The tag is expected even from bytes that are no reply, such as the echoed command's 7,
        // so a tag alone does not prove one.
        check::record(audio_reply_tag(r.reply) == r.tag, std::string(r.what) + ": tag " +
                                                            std::to_string(audio_reply_tag(r.reply)) +
                                                            ", expected " + std::to_string(r.tag));
    }
    return check::summary();
}
