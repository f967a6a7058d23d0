// SPDX-License-Identifier: Apache-2.0
// The motor's limits: at most a change a second, and 20 s of rest after 15
// changes in a row; and the record that keeps them between runs, which
// reads back what was written and nothing that is not a record of ours.
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "motor_limits.h"
#include "record_format.h"

namespace {

// The statuses of the vendor's runtime, as the program's owner sees them.
constexpr sensor_status allowed = 0;
constexpr sensor_status too_soon = static_cast<sensor_status>(0x800704D5u);     // ERROR_RETRY
constexpr sensor_status rest_needed = static_cast<sensor_status>(0x80070038u);  // ERROR_TOO_MANY_CMDS

std::string verdict_name(sensor_status verdict)
{
    return verdict == allowed ? "allowed" : verdict == too_soon ? "too soon" : verdict == rest_needed ? "rest needed"
                                                                                                    : std::to_string(verdict);
}

// The history after changes at each of these times, from none.
MotorHistory changed_at(std::initializer_list<std::int64_t> times)
{
    MotorHistory history;
    for (const std::int64_t at : times)
        history = after_change(history, at);
    return history;
}

// Fifteen changes a second apart, from 1 s.
MotorHistory fifteen_in_a_row()
{
    MotorHistory history;
    for (std::int64_t at = 1000; at <= 15000; at += 1000)
        history = after_change(history, at);
    return history;
}

const char boot[] = "0f5e4b1c-9a2d-4e6f-8b7a-3c2d1e0f9a8b";

std::string record_of(const MotorHistory& history)
{
    BootId id;
    std::memcpy(id, boot, sizeof id);
    RecordText text;
    write_record(history, id, text);
    return std::string(text, sizeof text);
}

}  // namespace

int main()
{
    const struct {
        const char* what;
        MotorHistory history;
        std::int64_t now_ms;
        sensor_status verdict;
    } judged[] = {
        {"the first change of all", {}, 5, allowed},
        {"a change 999 ms after the last", changed_at({10000}), 10999, too_soon},
        {"a change 1 s after the last", changed_at({10000}), 11000, allowed},
        {"a change at the same moment as the last", changed_at({10000}), 10000, too_soon},
        {"the 15th change in a row, a second after the 14th", changed_at({1000, 2000, 3000, 4000, 5000, 6000, 7000,
                                                                           8000, 9000, 10000, 11000, 12000, 13000,
                                                                           14000}),
         15000, allowed},
        {"a 16th change a second after the 15th", fifteen_in_a_row(), 16000, rest_needed},
        {"a 16th change less than a second after the 15th: the rest is what it needs", fifteen_in_a_row(), 15500,
         rest_needed},
        {"a 16th change 19.999 s after the 15th", fifteen_in_a_row(), 34999, rest_needed},
        {"a 16th change 20 s after the 15th", fifteen_in_a_row(), 35000, allowed},
    };
    for (const auto& c : judged) {
        const sensor_status verdict = judge_change(c.history, c.now_ms);
        check::record(verdict == c.verdict, std::string(c.what) + ": " + verdict_name(verdict) + ", expected " +
                                                verdict_name(c.verdict));
    }

    // A change after 20 s of rest starts a new run of changes; so does one
    // 20 s after the last of fewer than 15.
    const struct {
        const char* what;
        MotorHistory history;
        std::int64_t now_ms;
        int changes;
    } counted[] = {
        {"a change after 19.999 s continues the run", changed_at({1000, 2000}), 21999, 3},
        {"a change after 20 s of rest starts a new run", changed_at({1000, 2000}), 22000, 1},
        {"the change after the rest that 15 needed starts a new run", fifteen_in_a_row(), 35000, 1},
    };
    for (const auto& c : counted) {
        const MotorHistory after = after_change(c.history, c.now_ms);
        check::record(after.changes == c.changes && after.last_change_ms == c.now_ms,
                      std::string(c.what) + ": " + std::to_string(after.changes) + " in a row at " +
                          std::to_string(after.last_change_ms) + " ms, expected " + std::to_string(c.changes) +
                          " at " + std::to_string(c.now_ms));
    }

    // What is written is a text of fixed size, and reads back the same.
    const std::string written = record_of(changed_at({123456787012, 123456788012, 123456789012}));
    check::record(written == std::string("sensor-tilt motor 1\nboot ") + boot +
                                 "\nlast 00000000123456789012\nchanges 03\n",
                  "the record of 3 changes, the last at 123456789012 ms: " + check::quoted(written));
    BootId this_boot;
    std::memcpy(this_boot, boot, sizeof this_boot);
    MotorHistory read{};
    check::record(read_record(written.data(), written.size(), this_boot, read) && read.changes == 3 &&
                      read.last_change_ms == 123456789012,
                  "the record reads back as written");
    // The motor has rested since an earlier boot: its record holds no change.
    BootId another_boot;
    std::memcpy(another_boot, "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", sizeof another_boot);
    // Read before the message is made, which tells what was read.
    const bool another_read = read_record(written.data(), written.size(), another_boot, read);
    check::record(another_read && read.changes == 0 && read.last_change_ms == 0,
                  "the record of another boot reads as no change: " + std::to_string(read.changes) +
                      " in a row, the last at " + std::to_string(read.last_change_ms) + " ms");

    auto changed = [&](std::size_t at, char c) {
        std::string text = written;
        text[at] = c;
        return text;
    };
    const struct {
        const char* what;
        std::string text;
    } damaged[] = {
        {"an empty file", ""},
        {"a record cut short by a byte", written.substr(0, written.size() - 1)},
        {"a record with a byte more", written + "\n"},
        {"a record of another heading", changed(12, 'M')},
        {"a letter among the digits of the time", changed(70, 'x')},
        {"a letter among the digits of the count", changed(96, 'x')},
        {"more changes in a row than a run can hold", record_of(MotorHistory{1000, 16})},
        {"a time beyond the count's range", written.substr(0, 67) + "99999999999999999999" + written.substr(87)},
        {"a blank in the boot id", changed(30, ' ')},
        {"the last line without its end", changed(98, ' ')},
        {"a line end of another kind", changed(66, '\r')},
    };
    for (const auto& c : damaged) {
        MotorHistory history{};
        check::record(!read_record(c.text.data(), c.text.size(), this_boot, history),
                      std::string(c.what) + " reads as no record: " + check::quoted(c.text));
    }
    return check::summary();
}
