// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RECORD_FORMAT_H
#define SENSOR_TILT_LIBUSB_RECORD_FORMAT_H

#include <cstddef>

#include "motor_limits.h"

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

// The history a record holds of this boot: none where it is of another;
// false where it is no record of ours (damaged, cut short, a time beyond
// the count's range, more changes than a run of them can hold).
bool read_record(const char* text, std::size_t size, const BootId& boot, MotorHistory& history);

#endif
