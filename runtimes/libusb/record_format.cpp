// SPDX-License-Identifier: Apache-2.0
#include "record_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// "sensor-tilt motor 1\nboot <boot id>\nlast <20 digits>\nchanges <2 digits>\n"
constexpr char heading[] = "sensor-tilt motor 1\nboot ";
constexpr char last_label[] = "\nlast ";
constexpr char changes_label[] = "\nchanges ";
constexpr std::size_t heading_size = sizeof heading - 1;
// The offsets follow from the label lengths: 25 + 36 puts last_at at 61, 61 + 6 + 20 puts
// changes_at at 87, and 87 + 9 + 2 + 1 gives the 99 of record_size. A label or width changed
// without it fails the assertion below.
constexpr std::size_t last_at = heading_size + boot_id_size;
constexpr std::size_t last_digits = 20;
constexpr std::size_t changes_at = last_at + sizeof last_label - 1 + last_digits;
constexpr std::size_t changes_digits = 2;
static_assert(changes_at + sizeof changes_label - 1 + changes_digits + 1 == record_size);

bool get_digits(const char* at, std::size_t count, std::uint64_t limit, std::uint64_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (at[i] < '0' || at[i] > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(at[i] - '0');
        // Tested before multiplying, so value can neither pass the limit nor overflow. With a
        // limit of 15, "16" fails at its second digit, as 1 > (15 - 6) / 10. The limit must be at
        // least 9, or the unsigned subtraction wraps.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

void write_record(const MotorHistory& history, const BootId& boot, RecordText& text)
{
    // The text and snprintf's end, which the record leaves off.
    char written[record_size + 1];
    // The precision bounds the read of boot, which has no terminating null. Zero padding keeps
    // each field at its offset; a count of three digits would push the line end out of the record,
    // and read_record would refuse it.
    std::snprintf(written, sizeof written, "%s%.*s%s%0*llu%s%0*d\n", heading, static_cast<int>(boot_id_size), boot,
                  last_label, static_cast<int>(last_digits), static_cast<unsigned long long>(history.last_change_ms),
                  changes_label, static_cast<int>(changes_digits), history.changes);
    std::memcpy(text, written, record_size);
}

bool read_record(const char* text, std::size_t size, const BootId& boot, MotorHistory& history)
{
    std::uint64_t last = 0;
    std::uint64_t changes = 0;
    // The size is tested first, since every later test reads at a fixed offset. On a refusal
    // history is left as it was.
    if (size != record_size || std::memcmp(text, heading, heading_size) != 0 ||
        std::memcmp(text + last_at, last_label, sizeof last_label - 1) != 0 ||
        std::memcmp(text + changes_at, changes_label, sizeof changes_label - 1) != 0 ||
        text[record_size - 1] != '\n' ||
        !get_digits(text + last_at + sizeof last_label - 1, last_digits, INT64_MAX, last) ||
        !get_digits(text + changes_at + sizeof changes_label - 1, changes_digits, changes_before_rest, changes))
        return false;
    // A damaged id must be refused here: the comparison below would take it for another boot's and
    // report a valid, empty history.
    for (std::size_t i = 0; i < boot_id_size; ++i) {
        const char c = text[heading_size + i];
        if (c < '!' || c > '~')
            return false;
    }
    const bool this_boot = std::memcmp(text + heading_size, boot, boot_id_size) == 0;
    history = this_boot ? MotorHistory{static_cast<std::int64_t>(last), static_cast<int>(changes)} : MotorHistory{};
    return true;
}
