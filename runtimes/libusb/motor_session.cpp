// SPDX-License-Identifier: Apache-2.0
#include "motor_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "audio_motor_protocol.h"
#include "device_limits.h"
#include "diagnostics.h"
#include "firmware_search.h"
#include "firmware_upload.h"
#include "limits_record.h"
#include "monotonic_clock.h"
#include "motor_commands.h"
#include "motor_state.h"
#include "runtime_statuses.h"
#include "sensor_bus.h"
#include "sensor_identity.h"
#include "upload_wait.h"

namespace {

// Whatever the limit, the descriptors below it may be nearly all in use (a
// parent that leaks its own): so many free ones are taken, and given back,
// before libusb starts.
bool enough_descriptors()
{
    int spare[descriptors_needed];
    int count = 0;
    spare[0] = open("/", O_PATH | O_CLOEXEC);
    if (spare[0] >= 0)
        for (count = 1; count < descriptors_needed; ++count) {
            spare[count] = fcntl(spare[0], F_DUPFD_CLOEXEC, 0);
            if (spare[count] < 0)
                break;
        }
    for (int i = 0; i < count; ++i)
        close(spare[i]);
    return count == descriptors_needed;
}

sensor_status claim_route(MotorSession& session, libusb_device* device, bool motor_device)
{
    const sensor_status opened = session.device.claim(session.usb, device);
    session.open = opened == 0;
    session.through_motor_device = motor_device;
    return opened;
}

// The audio device just back with its firmware may be held by another run
// that met the same upload, for its own tilt, which ends within the tilt's
// limit: it is claimed once free, by the open's deadline (claim_retry_ms).
sensor_status claim_when_free(MotorSession& session, libusb_device* running, std::int64_t until_ms)
{
    for (;;) {
        const sensor_status claimed = claim_route(session, running, false);
        if (claimed != status_motor_not_reachable || monotonic_ms() >= until_ms ||
            !still_attached(session.usb, running))
            return claimed;
        pause_ms(claim_retry_ms);
    }
}

// Uploads the audio firmware into the device waiting for it, and finds the
// device that comes back running it, at the same place, by the open's
// deadline.
sensor_status start_audio_firmware(MotorSession& session, libusb_device* waiting, std::int64_t until_ms,
                                   DeviceReference& running)
{
    // Who may not open the device is told so before the image is looked
    // for. A boot-state device another program holds is one it uploads
    // into: the run waits for it, and takes the device that comes back;
    // where the holder lets it go as it was, the run uploads it itself.
    if (const sensor_status opened = session.device.claim(session.usb, waiting);
        opened == status_motor_not_reachable) {
        const sensor_status waited = await_upload_by_another(session.usb, session.device, waiting, until_ms, running);
        if (waited < 0 || running.get() != nullptr)
            return waited;
    } else if (opened < 0) {
        return opened;
    }
    FirmwareImage image;
    if (const FirmwareRead found = find_audio_firmware(image); found != FirmwareRead::trusted)
        return found == FirmwareRead::short_of_resources ? status_library_failed : status_firmware_missing;
    return upload_firmware(session.usb, session.device, image, until_ms, running);
}

sensor_status open_route(MotorSession& session)
{
    const SensorScan scan = scan_for_sensor(session.usb);
    switch (scan.found) {
    case SensorOnBus::unreadable:
        return status_library_failed;
    case SensorOnBus::no_sensor:
        return status_no_sensor;
    case SensorOnBus::no_motor_device:
        return status_motor_not_reachable;
    case SensorOnBus::motor_device:
        return claim_route(session, scan.device.get(), true);
    case SensorOnBus::audio_device: {
        if (scan.runs_firmware)
            return claim_route(session, scan.device.get(), false);
        const std::int64_t until_ms = monotonic_ms() + open_limit_ms;
        DeviceReference running;
        const sensor_status started = start_audio_firmware(session, scan.device.get(), until_ms, running);
        return started < 0 ? started : claim_when_free(session, running.get(), until_ms);
    }
    }
    return status_motor_not_reachable;
}

}  // namespace

sensor_status open_session(MotorSession& session)
{
    release_session(session);
    if (!enough_descriptors())
        return status_library_failed;
    // libusb writes its messages to standard error, at the level a
    // LIBUSB_DEBUG setting asks for, even during libusb_init; the program's
    // console carries nothing but its own dialogue, unless its owner asks
    // for diagnostics.
    libusb_set_log_cb(nullptr, diagnose_libusb_message, LIBUSB_LOG_CB_GLOBAL);
    if (libusb_init(&session.usb) != 0) {
        session.usb = nullptr;
        return status_library_failed;
    }
    const sensor_status opened = open_route(session);
    if (opened < 0)
        release_session(session);
    return opened < 0 ? opened : 0;
}

sensor_status tilt_motor(MotorSession& session, std::int32_t degrees)
{
    if (!session.open)
        return status_not_open;
    UsbDevice& device = session.device;
    device.limit_to(monotonic_ms() + answer_limit_ms);
    LimitedChange change;
    sensor_status tilted = 0;
    if (change.open_folder()) {
        char name[identity_size];
        sensor_identity(device, name);
        tilted = change.judge(name);
    }
    if (tilted < 0)
        return tilted;
    // Counted before the command goes, so that a run killed as it goes has
    // counted it; taken back where the kernel took no submission (it refused
    // it, or none was made after an abandoned transfer), for it never
    // reached the motor.
    change.counted();
    const unsigned long taken_before = device.submissions_taken();
    tilted = session.through_motor_device ? tilt_through_motor_device(device, degrees)
                                          : tilt_through_audio_device(device, degrees, fresh_command_tag());
    if (device.submissions_taken() == taken_before)
        change.not_sent();
    return session.through_motor_device ? await_stopped_motor(device, tilted) : tilted;
}

void release_session(MotorSession& session)
{
    session.open = false;
    if (session.device.abandoned()) {
        // libusb_exit must not be called with a handle open and a transfer
        // in flight, and neither can be ended while the kernel may still
        // write to the transfer: the context is left as it is, on purpose,
        // for the rest of the run, and kept where a leak checker sees it.
        // A second release (a second close, the next open's) has none to
        // hand over and must not lose the one kept.
        [[maybe_unused]] static libusb_context* volatile abandoned_context = nullptr;
        if (session.usb != nullptr)
            abandoned_context = session.usb;
    } else {
        session.device.release();
        if (session.usb != nullptr)
            libusb_exit(session.usb);
    }
    session.usb = nullptr;
}
