// SPDX-License-Identifier: Apache-2.0
// What the tilt command carries. Its tag: never the 0 or 1 of older
// programs' commands, and another for two programs started at the same
// nanosecond of different seconds, so that a reply an earlier run read too
// late is never taken for this one's. The 1414's value: the typed value
// clamped to the motor's reach of 27 degrees before it is doubled, whatever
// its size, then two units a degree as a 16-bit word.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio_motor_protocol.h"
#include "check.h"
#include "motor_commands.h"
#include "tilt_degrees.h"

namespace {

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

int main()
{
    const struct {
        const char* what;
        timespec now;
        std::uint32_t tag;
    } tags[] = {
        {"the epoch itself: not 0", {0, 0}, 0x00000002},
        {"a nanosecond after: not 1", {0, 1}, 0x00000003},
        {"the nanoseconds alone", {0, 999999999}, 0x3b9ac9ff},
        {"a second later, the same nanosecond: another tag", {1, 5}, 0x40000005},
        {"two seconds later", {2, 5}, 0x80000005},
        {"the seconds' top bits wrap after four", {4, 5}, 0x00000005},
        {"a large nanosecond with its seconds' bit set", {3, 999999999}, 0xfb9ac9ff},
    };
    for (const auto& c : tags) {
        const std::uint32_t got = command_tag_at(c.now);
        check::record(got == c.tag, std::string(c.what) + ": " + hex(got) + ", expected " + hex(c.tag));
    }
    check::record(fresh_command_tag() > 1, "a tag drawn now is neither 0 nor 1");

    const struct {
        std::int32_t value;
        std::uint16_t word;
    } values[] = {
        {0, 0x0000},       {10, 0x0014},      {-12, 0xffe8},     {1, 0x0002},          {-1, 0xfffe},
        {27, 0x0036},      {-27, 0xffca},     {28, 0x0036},      {-28, 0xffca},        {1000000, 0x0036},
        {INT32_MAX, 0x0036}, {INT32_MIN, 0xffca}, {INT32_MAX / 2 + 1, 0x0036},
    };
    for (const auto& c : values) {
        const std::uint16_t got = motor_device_tilt_value(tilt_degrees(c.value));
        check::record(got == c.word, "typed " + std::to_string(c.value) + ": the 1414 gets " + hex(got) +
                                         ", expected " + hex(c.word));
    }
    return check::summary();
}
