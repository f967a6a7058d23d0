// SPDX-License-Identifier: Apache-2.0
#include "motor_limits.h"

#include <cstdint>

#include "runtime_statuses.h"

sensor_status judge_change(const MotorHistory& history, std::int64_t now_ms)
{
    if (history.changes == 0)
        return 0;
    const std::int64_t since = now_ms - history.last_change_ms;
    // Tested before the interval, so the longer wait is named: 500 ms after a 15th change both
    // limits apply, and status_too_many_changes is given.
    if (history.changes >= changes_before_rest && since < rest_ms)
        return status_too_many_changes;
    return since < change_interval_ms ? status_retry : 0;
}

MotorHistory after_change(const MotorHistory& history, std::int64_t now_ms)
{
    // A gap of exactly rest_ms already ends the row, matching judge_change.
    const bool in_a_row = history.changes > 0 && now_ms - history.last_change_ms < rest_ms;
    return MotorHistory{now_ms, in_a_row ? history.changes + 1 : 1};
}
