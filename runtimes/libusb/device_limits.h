// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_DEVICE_LIMITS_H
#define SENSOR_TILT_LIBUSB_DEVICE_LIMITS_H

#include <cstdint>

// Every limit on a wait for the sensor, in milliseconds of the monotonic
// clock (monotonic_clock.h): whatever the device does, the program goes on.

// The longest the device may stay silent: a transfer, or a reply during the
// firmware upload. It leaves room under the five seconds a person waits
// before deciding a program has hung.
constexpr std::int64_t answer_limit_ms = 4000;

// After the firmware upload the audio device leaves the bus and comes back
// running it; libfreenect looks for it this long too. The open's limit
// bounds it too.
constexpr std::int64_t return_limit_ms = 10000;

// The whole open, upload and return included, so that open and tilt (one
// answer limit and one cancellation: every transfer of the tilt ends by the
// tilt's answer limit), with the start and the close, never take more than
// 15 seconds.
constexpr std::int64_t open_limit_ms = 10500;

// A cancelled transfer comes back at once from any kernel; this bounds the
// wait where it does not, the device still there. A transfer that has not
// come back by then is abandoned (usb_device.h).
constexpr std::int64_t cancel_limit_ms = 400;

static_assert(open_limit_ms + answer_limit_ms + cancel_limit_ms < 15000);

// The sensor's serial, which names its record of the motor's limits: a
// device asked for it answers at once, and one that does not is known by
// its port instead. It is asked for within the tilt's answer limit, which
// the command then has what is left of.
constexpr std::int64_t serial_limit_ms = 500;
static_assert(serial_limit_ms + cancel_limit_ms < answer_limit_ms);

// Once the device is seen gone during the upload, the upload has failed,
// and says how within this, the cancellation of its transfer and the
// settling below included, a slice of each to spare under the second the
// owner is promised.
constexpr std::int64_t departure_budget_ms = 700;
// How long the rest of its sensor has to leave too before the sensor counts
// as still attached: an unplugged sensor's parts leave the bus one after
// the other.
constexpr std::int64_t departure_settle_ms = 300;
// The cancellation of a departed device's transfer gets what the budget
// leaves.
constexpr std::int64_t departed_cancel_limit_ms = departure_budget_ms - departure_settle_ms;

// A 1414's motor moves for about a second after it takes a command; a
// script that goes on at once (to take a picture, say) would catch it
// moving. Its motor device tells its state: this long after the command it
// still reports moving, and the runtime gives up on it.
constexpr std::int64_t motor_stop_limit_ms = 3000;

// How often a device another program holds is tried again while it is
// waited for (each refusal is a line of diagnostics).
constexpr std::int64_t claim_retry_ms = 100;

// Not a wait: libusb lists the bus through libudev, which passes over a
// device whose files it cannot open, so that short of descriptors an
// attached sensor would read as none. A run was seen to hold up to 11 at
// once, the standard three included (libusb's own, libudev's while it
// lists, the device, the firmware folder and file): the open needs this
// many free.
constexpr int descriptors_needed = 16;

#endif
