// SPDX-License-Identifier: Apache-2.0
#include "motor_state.h"

#include <libusb.h>

#include <cstdint>

#include "device_limits.h"
#include "diagnostics.h"
#include "runtime_statuses.h"

namespace {

// The motor device's state: a vendor request, device to host, of 10 bytes.
// Bytes 2 to 7 are the accelerometer's x, y and z, byte 8 the angle in half
// degrees; byte 9 is the motor's.
constexpr std::uint8_t state_request_type = 0xC0;
constexpr std::uint8_t motor_get_state = 0x32;
constexpr int motor_byte = 9;
constexpr std::uint8_t motor_stopped = 0;
constexpr std::uint8_t motor_at_limit = 1;

}  // namespace

// A 1414 has no firmware to upload, so its open is short: the tilt, the
// poll and a last request that stops answering still end well within the
// run's 15 seconds.
static_assert(answer_limit_ms + cancel_limit_ms + motor_stop_limit_ms + motor_state_interval_ms + answer_limit_ms +
                  cancel_limit_ms <
              15000 - 1000);

sensor_status await_stopped_motor(UsbDevice& device, sensor_status sent)
{
    if (sent < 0)
        return sent;
    const std::int64_t commanded_ms = monotonic_ms();
    for (;;) {
        // The first look too waits its turn: a motor asked at once may not
        // have started yet.
        pause_ms(motor_state_interval_ms);
        // Each request has the answer limit of its own.
        device.limit_to(monotonic_ms() + answer_limit_ms);
        int got = 0;
        const TransferEnd end = device.control_in("the motor's state request", state_request_type, motor_get_state,
                                                    0, 0, state_size, answer_limit_ms, got);
        if (end != TransferEnd::done)
            return transfer_status(end, status_tilt_failed);
        if (got != state_size) {
            diagnose("the motor's state is %d bytes, not %d", got, state_size);
            return status_tilt_failed;
        }
        const unsigned char motor = device.control_data()[motor_byte];
        if (motor == motor_stopped || motor == motor_at_limit) {
            diagnose("the motor %s after %lld ms", motor == motor_stopped ? "has stopped" : "is at a limit of its travel",
                     static_cast<long long>(monotonic_ms() - commanded_ms));
            return 0;
        }
        if (monotonic_ms() - commanded_ms >= motor_stop_limit_ms)
            return status_motor_still_moving;
    }
}
