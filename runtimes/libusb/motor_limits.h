// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MOTOR_LIMITS_H
#define SENSOR_TILT_LIBUSB_MOTOR_LIMITS_H

#include <cstdint>

#include "sensor_tilt/sensor_runtime.h"

// The motor is not built for repeated movement: the vendor allows a change
// at most once a second, and 20 seconds of rest after 15 changes in a row,
// or the motor may lock for a while. A change is a tilt command the motor
// took; one refused here reached nothing, and starts no new wait.
constexpr std::int64_t change_interval_ms = 1000;
constexpr std::int64_t rest_ms = 20000;
constexpr int changes_before_rest = 15;
static_assert(change_interval_ms == 1000 && rest_ms == 20000 && changes_before_rest == 15,
              "the status texts (runtime_statuses.h) and the documents written from them name these");

// A sensor's changes so far: the time of the last one, and how many came
// in a row, each less than rest_ms after the one before (0: none known).
struct MotorHistory {
    std::int64_t last_change_ms = 0;
    int changes = 0;
};

// A change at now_ms: 0 where it may go; status_retry less than
// change_interval_ms after the last change; status_too_many_changes after
// changes_before_rest in a row, less than rest_ms since the last.
sensor_status judge_change(const MotorHistory& history, std::int64_t now_ms);

// The history once the motor has taken a change at now_ms.
MotorHistory after_change(const MotorHistory& history, std::int64_t now_ms);

#endif
