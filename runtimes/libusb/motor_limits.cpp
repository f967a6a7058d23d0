// SPDX-License-Identifier: Apache-2.0
#include "motor_limits.h"

#include <cstdint>
#include <cstring>

namespace {

// "sensor-tilt motor 1\nboot <boot id>\nlast <20 digits>\nchanges <2 digits>\n"
constexpr char heading[] = "sensor-tilt motor 1\nboot ";
constexpr char last_label[] = "\nlast ";
constexpr char changes_label[] = "\nchanges ";
constexpr std::size_t heading_size = sizeof heading - 1;
constexpr std::size_t last_at = heading_size + boot_id_size;
constexpr std::size_t last_digits = 20;
constexpr std::size_t changes_at = last_at + sizeof last_label - 1 + last_digits;
constexpr std::size_t changes_digits = 2;
static_assert(changes_at + sizeof changes_label - 1 + changes_digits + 1 == record_size);

void put_digits(char* at, std::uint64_t value, std::size_t count)
{
    for (std::size_t i = count; i-- > 0; value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

// A loop of our own rather than memcmp, one symbol less for every run to bind.
bool same_bytes(const char* text, const char* expected, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (text[i] != expected[i])
            return false;
    return true;
}

bool get_digits(const char* at, std::size_t count, std::uint64_t limit, std::uint64_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (at[i] < '0' || at[i] > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(at[i] - '0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

bool same_boot(const BootId& one, const BootId& other)
{
    return same_bytes(one, other, boot_id_size);
}

ChangeVerdict judge_change(const MotorHistory& history, std::int64_t now_ms)
{
    if (history.changes == 0)
        return ChangeVerdict::allowed;
    const std::int64_t since = now_ms - history.last_change_ms;
    if (history.changes >= changes_before_rest && since < rest_ms)
        return ChangeVerdict::rest_needed;
    return since < change_interval_ms ? ChangeVerdict::too_soon : ChangeVerdict::allowed;
}

MotorHistory after_change(const MotorHistory& history, std::int64_t now_ms)
{
    const bool in_a_row = history.changes > 0 && now_ms - history.last_change_ms < rest_ms;
    return MotorHistory{now_ms, in_a_row ? history.changes + 1 : 1};
}

void write_record(const MotorHistory& history, const BootId& boot, RecordText& text)
{
    char* at = text;
    std::memcpy(at, heading, heading_size);
    std::memcpy(at + heading_size, boot, boot_id_size);
    std::memcpy(at + last_at, last_label, sizeof last_label - 1);
    put_digits(at + last_at + sizeof last_label - 1, static_cast<std::uint64_t>(history.last_change_ms), last_digits);
    std::memcpy(at + changes_at, changes_label, sizeof changes_label - 1);
    put_digits(at + changes_at + sizeof changes_label - 1, static_cast<std::uint64_t>(history.changes),
               changes_digits);
    at[record_size - 1] = '\n';
}

bool read_record(const char* text, std::size_t size, BootId& boot, MotorHistory& history)
{
    std::uint64_t last = 0;
    std::uint64_t changes = 0;
    if (size != record_size || !same_bytes(text, heading, heading_size) ||
        !same_bytes(text + last_at, last_label, sizeof last_label - 1) ||
        !same_bytes(text + changes_at, changes_label, sizeof changes_label - 1) ||
        text[record_size - 1] != '\n' ||
        !get_digits(text + last_at + sizeof last_label - 1, last_digits, INT64_MAX, last) ||
        !get_digits(text + changes_at + sizeof changes_label - 1, changes_digits, changes_before_rest, changes))
        return false;
    for (std::size_t i = 0; i < boot_id_size; ++i) {
        const char c = text[heading_size + i];
        if (c < '!' || c > '~')
            return false;
    }
    std::memcpy(boot, text + heading_size, boot_id_size);
    history = MotorHistory{static_cast<std::int64_t>(last), static_cast<int>(changes)};
    return true;
}
