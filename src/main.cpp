// SPDX-License-Identifier: Apache-2.0
#include <cstdint>

#include "angle_reader.h"
#include "console.h"
#include "exit_status.h"
#include "sensor_tilt/sensor_runtime.h"
#include "tilt_value.h"

namespace {
constexpr std::uint32_t open_flags = 2;
constexpr int exit_status_no_input = 1;
}  // namespace

int main()
{
    // Done before the first say, since from then on a write may meet a closed pipe.
    keep_running_when_output_fails();

    say("Please enter the tilt angle: ");
    const AngleEntry angle = read_angle(stdin);
    if (!angle.typed)
        return exit_status_no_input;  // nothing typed, so the sensor is not touched

    say("Working...\n");
    const sensor_status opened = sensor_open(open_flags);
    if (opened < 0)
        return exit_status_for_failure(opened);

    const sensor_status tilted = sensor_tilt(tilt_value(angle.value));
    // Closed before the tilt's result is examined, so a failed tilt leaves by the same path as a
    // good one; the status is already held in tilted.
    sensor_close();
    if (tilted < 0)
        return exit_status_for_failure(tilted);

    say("Done.\n");
    return 0;
}
