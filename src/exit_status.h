// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_EXIT_STATUS_H
#define SENSOR_TILT_EXIT_STATUS_H

#include "sensor_tilt/sensor_runtime.h"

// The exit status that reports a runtime failure (a negative status).
int exit_status_for_failure(sensor_status status);

#endif
