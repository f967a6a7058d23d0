// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MOTOR_LIMITS_H
#define SENSOR_TILT_LIBUSB_MOTOR_LIMITS_H

#include <cstddef>
#include <cstdint>

// The motor is not built for repeated movement: the vendor allows a change
// at most once a second, and 20 seconds of rest after 15 changes in a row,
// or the motor may lock for a while. A change is a tilt command the motor
// took; one refused here reached nothing, and starts no new wait.
constexpr std::int64_t change_interval_ms = 1000;
constexpr std::int64_t rest_ms = 20000;
constexpr int changes_before_rest = 15;

// A sensor's changes so far: the time of the last one, and how many came
// in a row, each less than rest_ms after the one before (0: none known).
struct MotorHistory {
    std::int64_t last_change_ms = 0;
    int changes = 0;
};

enum class ChangeVerdict {
    allowed,
    too_soon,     // less than change_interval_ms after the last change
    rest_needed,  // changes_before_rest in a row, and less than rest_ms since the last
};

ChangeVerdict judge_change(const MotorHistory& history, std::int64_t now_ms);

// The history once the motor has taken a change at now_ms.
MotorHistory after_change(const MotorHistory& history, std::int64_t now_ms);

// The record of a history, as kept between runs: a text of fixed size, so
// that whatever a file holds, no more than a record and one byte is read.
// The boot is the kernel's boot id: the times are of the clock that counts
// since that boot (suspend included, for the motor rests then too), and a
// record of another boot has rested since.
constexpr std::size_t boot_id_size = 36;
constexpr std::size_t record_size = 99;

using BootId = char[boot_id_size];
using RecordText = char[record_size];

void write_record(const MotorHistory& history, const BootId& boot, RecordText& text);

// The history a record holds; false where it is no record of ours (damaged,
// cut short, a time beyond the count's range, more changes than a run of
// them can hold).
bool read_record(const char* text, std::size_t size, BootId& boot, MotorHistory& history);

// Whether two boot ids name the same boot.
bool same_boot(const BootId& one, const BootId& other);

#endif
