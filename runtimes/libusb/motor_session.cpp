// SPDX-License-Identifier: Apache-2.0
#include "motor_session.h"

#include <libfreenect.h>
#include <libusb.h>

#include <cstdint>

#include "audio_return.h"
#include "deadline.h"
#include "firmware_upload.h"
#include "runtime_statuses.h"
#include "motor_commands.h"
#include "quiet_freenect.h"
#include "sensor_bus.h"

namespace {

// Both the motor device and the audio device take the motor's commands on
// interface 0.
constexpr int motor_interface = 0;

sensor_status fail(MotorSession& session, sensor_status status)
{
    release_session(session);
    return status;
}

sensor_status refusal(int usb_error)
{
    return usb_error == LIBUSB_ERROR_ACCESS ? status_no_permission : status_motor_not_reachable;
}

// Opens the device and claims its interface, so that no other program moves
// the motor meanwhile. libusb_open and the claim ask only the kernel, never
// the device, so they need no deadline.
sensor_status open_claimed(libusb_device* device, libusb_device_handle** claimed_handle)
{
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened != 0)
        return refusal(opened);
    const int claimed = libusb_claim_interface(handle, motor_interface);
    if (claimed != 0) {
        libusb_close(handle);
        return refusal(claimed);
    }
    *claimed_handle = handle;
    return 0;
}

void close_claimed(libusb_device_handle* handle)
{
    libusb_release_interface(handle, motor_interface);
    libusb_close(handle);
}

// Takes over the reference to the device.
sensor_status claim(MotorSession& session, libusb_device* device, MotorRoute route)
{
    const sensor_status opened = open_claimed(device, &session.motor);
    libusb_unref_device(device);
    if (opened == 0)
        session.route = route;
    return opened;
}

// Whether this process could open and claim the device: libfreenect, in the
// upload helper, only logs a device it may not open or cannot claim, which
// would read as a refused upload.
sensor_status check_claimable(libusb_device* device)
{
    libusb_device_handle* handle = nullptr;
    const sensor_status opened = open_claimed(device, &handle);
    if (opened == 0)
        close_claimed(handle);
    return opened;
}

// Has the audio firmware uploaded into the device waiting for it, then finds
// the device again once it has come back running it. Takes over the
// reference to the waiting device.
sensor_status start_audio_firmware(MotorSession& session, libusb_device* waiting, const Deadline& deadline,
                                   libusb_device** running)
{
    const sensor_status claimable = check_claimable(waiting);
    libusb_unref_device(waiting);
    if (claimable < 0)
        return claimable;
    if (!audio_firmware_found())
        return status_firmware_missing;
    switch (upload_audio_firmware(session.usb, deadline)) {
    case FirmwareUpload::taken:
        break;
    case FirmwareUpload::refused:
        return status_firmware_missing;
    case FirmwareUpload::device_silent:
    case FirmwareUpload::out_of_time:
        return status_timed_out;
    case FirmwareUpload::could_not_start:
        return status_library_failed;
    }
    return await_returning_audio_device(session.usb, Deadline(return_limit_ms).sooner(deadline), running);
}

// A bus without a sensor may still hide one from libusb: a recording that
// libfreenect replays in place of a device (fakenect), which it tilts too.
// The real libfreenect finds nothing there either.
sensor_status open_recording(MotorSession& session)
{
    session.freenect = start_quiet_freenect(FREENECT_DEVICE_MOTOR, session.usb);
    if (session.freenect == nullptr)
        return status_library_failed;
    if (freenect_open_device(session.freenect, &session.recorded_sensor, 0) < 0) {
        session.recorded_sensor = nullptr;
        return status_no_sensor;
    }
    session.route = MotorRoute::recording;
    return 0;
}

sensor_status open_route(MotorSession& session, const Deadline& deadline)
{
    const SensorScan scan = scan_for_sensor(session.usb);
    libusb_device* device = scan.device;
    switch (scan.found) {
    case SensorOnBus::unreadable:
        return status_library_failed;
    case SensorOnBus::no_sensor:
        return open_recording(session);
    case SensorOnBus::no_motor_device:
        return status_motor_not_reachable;
    case SensorOnBus::motor_device:
        return claim(session, device, MotorRoute::motor_device);
    case SensorOnBus::audio_running:
        return claim(session, device, MotorRoute::audio_device);
    case SensorOnBus::audio_boot_state:
        if (const sensor_status started = start_audio_firmware(session, device, deadline, &device); started < 0)
            return started;
        return claim(session, device, MotorRoute::audio_device);
    }
    return status_motor_not_reachable;
}

void discard_message(libusb_context*, enum libusb_log_level, const char*) {}

}  // namespace

sensor_status open_session(MotorSession& session)
{
    release_session(session);
    const Deadline deadline(open_limit_ms);
    // libusb writes its messages to standard error, at the level a
    // LIBUSB_DEBUG setting asks for, even during libusb_init; the program's
    // console carries nothing but its own dialogue.
    libusb_set_log_cb(nullptr, discard_message, LIBUSB_LOG_CB_GLOBAL);
    if (libusb_init(&session.usb) != 0) {
        session.usb = nullptr;
        return status_library_failed;
    }
    const sensor_status opened = open_route(session, deadline);
    return opened < 0 ? fail(session, opened) : 0;
}

sensor_status tilt_motor(MotorSession& session, std::int32_t degrees)
{
    const Deadline deadline(answer_limit_ms);
    switch (session.route) {
    case MotorRoute::closed:
        break;
    case MotorRoute::motor_device:
        return tilt_through_motor_device(session.motor, degrees, deadline);
    case MotorRoute::audio_device:
        return tilt_through_audio_device(session.motor, degrees, deadline);
    case MotorRoute::recording:
        return freenect_set_tilt_degs(session.recorded_sensor, degrees) < 0 ? status_tilt_failed : 0;
    }
    return status_not_open;
}

void release_session(MotorSession& session)
{
    if (session.motor != nullptr)
        close_claimed(session.motor);
    if (session.recorded_sensor != nullptr)
        freenect_close_device(session.recorded_sensor);
    if (session.freenect != nullptr)
        freenect_shutdown(session.freenect);
    if (session.usb != nullptr)
        libusb_exit(session.usb);
    session = MotorSession{};
}
