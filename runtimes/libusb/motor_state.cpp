// SPDX-License-Identifier: Apache-2.0
#include "motor_state.h"

#include <libusb.h>

#include <cstdint>

#include "deadline.h"
#include "runtime_statuses.h"

namespace {

// The motor device's state: a vendor request, device to host, of 10 bytes.
// Bytes 2 to 7 are the accelerometer's x, y and z, byte 8 the angle in half
// degrees; byte 9 is the motor's.
constexpr std::uint8_t state_request_type = 0xC0;
constexpr std::uint8_t motor_get_state = 0x32;
constexpr int state_size = 10;
constexpr int motor_byte = 9;
constexpr std::uint8_t motor_stopped = 0;
constexpr std::uint8_t motor_at_limit = 1;

}  // namespace

sensor_status await_stopped_motor(libusb_device_handle* motor, sensor_status sent)
{
    if (sent < 0)
        return sent;
    const std::int64_t commanded_ms = monotonic_ms();
    for (;;) {
        // The first look too waits its turn: a motor asked at once may not
        // have started yet.
        pause_ms(motor_state_interval_ms);
        // One control transfer, bounded as every wait on the device is.
        unsigned char state[state_size] = {};
        const int got = libusb_control_transfer(motor, state_request_type, motor_get_state, 0, 0, state,
                                                sizeof state, static_cast<unsigned int>(answer_limit_ms));
        if (got < 0)
            return got == LIBUSB_ERROR_TIMEOUT ? status_timed_out : status_tilt_failed;
        if (got != state_size)
            return status_tilt_failed;
        if (state[motor_byte] == motor_stopped || state[motor_byte] == motor_at_limit)
            return 0;
        if (monotonic_ms() - commanded_ms >= motor_stop_limit_ms)
            return status_motor_still_moving;
    }
}
