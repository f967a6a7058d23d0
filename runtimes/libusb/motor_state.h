// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_MOTOR_STATE_H
#define SENSOR_TILT_LIBUSB_MOTOR_STATE_H

#include <libusb.h>

#include <cstdint>

#include "device_limits.h"
#include "sensor_tilt/sensor_runtime.h"
#include "usb_device.h"

// Its state is asked for no more often than this.
constexpr long motor_state_interval_ms = 50;
constexpr int state_size = 10;
static_assert(state_size <= bulk_capacity);

// Where the tilt command was sent (sent is 0), waits until the 1414's motor
// reports it has stopped, or has reached a limit of its travel, which is
// all it could do: 0, or status_motor_still_moving after the stop limit,
// status_timed_out where the motor stopped answering, status_tilt_failed
// where it answered wrongly or left the bus. A failed command is given
// back as it is. Each request goes through the device, bounded as
// every wait on the device is.
sensor_status await_stopped_motor(UsbDevice& device, sensor_status sent);

#endif
