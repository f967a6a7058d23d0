// SPDX-License-Identifier: Apache-2.0
#include "motor_limits.h"

#include <cstdint>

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
