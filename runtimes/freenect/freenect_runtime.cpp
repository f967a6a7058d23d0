// The sensor runtime for a real sensor on Linux, on libfreenect and libusb.
//
// The way to the motor is read off the bus. A model 1414 has a motor device:
// libfreenect opens it, alone, which is quick and leaves the cameras to
// other programs. Newer models move the motor through the audio device,
// which libfreenect opens here only to upload the audio firmware; nothing
// else of libfreenect's is needed for them.
//
// The commands themselves go out through libusb with a deadline, because
// libfreenect's transfers wait for ever: a sensor that stops answering must
// not hang the program. Where the bus shows no sensor, libfreenect alone is
// asked: what it opens then is no device on this bus but a recording
// (fakenect), which it also tilts. The open flags select nothing; whatever
// they are (the program passes 2), the first sensor's motor is opened.

#define SENSOR_RUNTIME_IMPLEMENTATION
#include "sensor_runtime.h"

#include <libfreenect.h>
#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "audio_motor_protocol.h"
#include "deadline.h"
#include "firmware_loader.h"
#include "freenect_statuses.h"
#include "quiet_freenect.h"
#include "sensor_bus.h"
#include "tilt_degrees.h"

namespace {

constexpr std::uint8_t motor_request_type = 0x40;  // vendor request, host to device
constexpr std::uint8_t motor_set_tilt = 0x31;
constexpr int audio_interface = 0;
constexpr std::uint32_t audio_command_tag = 1;
constexpr std::chrono::milliseconds bus_poll_interval{50};

// What an open holds until the close.
libusb_context* usb = nullptr;
libusb_device_handle* command_handle = nullptr;
bool audio_claimed = false;  // the motor is reached through the audio device
freenect_context* freenect = nullptr;
freenect_device* freenect_motor = nullptr;

void release()
{
    if (audio_claimed)
        libusb_release_interface(command_handle, audio_interface);
    if (command_handle != nullptr)
        libusb_close(command_handle);
    if (freenect_motor != nullptr)
        freenect_close_device(freenect_motor);
    if (freenect != nullptr)
        freenect_shutdown(freenect);
    if (usb != nullptr)
        libusb_exit(usb);
    usb = nullptr;
    command_handle = nullptr;
    audio_claimed = false;
    freenect = nullptr;
    freenect_motor = nullptr;
}

sensor_status fail(sensor_status status)
{
    release();
    return status;
}

sensor_status open_failure(int usb_error)
{
    return usb_error == LIBUSB_ERROR_ACCESS ? status_no_permission : status_motor_not_reachable;
}

// libfreenect opens the 1414's motor device and claims it, so that no other
// program moves the motor meanwhile.
sensor_status open_motor_device()
{
    freenect = start_quiet_freenect(FREENECT_DEVICE_MOTOR);
    if (freenect == nullptr)
        return status_library_failed;
    if (freenect_open_device(freenect, &freenect_motor, 0) < 0) {
        freenect_motor = nullptr;
        return status_motor_not_reachable;
    }
    return 0;
}

// Starts the audio device's firmware, where it is in its boot state, and
// finds the device again once it has come back running it.
sensor_status start_audio_firmware(SensorOnBus& sensor, const Deadline& deadline)
{
    libusb_unref_device(sensor.device);
    sensor.device = nullptr;
    if (!audio_firmware_found())
        return status_firmware_missing;
    // The upload runs in a child process, which must not inherit libusb's
    // event thread.
    libusb_exit(usb);
    usb = nullptr;
    switch (load_audio_firmware(deadline)) {
    case FirmwareLoad::finished:
        break;
    case FirmwareLoad::timed_out:
        return status_timed_out;
    case FirmwareLoad::could_not_start:
        return status_library_failed;
    }
    if (libusb_init(&usb) != 0) {
        usb = nullptr;
        return status_library_failed;
    }
    // After an upload the device leaves the bus and comes back with its
    // firmware running.
    for (;;) {
        sensor = find_sensor(usb);
        if (sensor.route == MotorRoute::audio_device && sensor.firmware_running)
            return 0;
        const bool still_in_boot_state = sensor.route == MotorRoute::audio_device;
        if (sensor.device != nullptr)
            libusb_unref_device(sensor.device);
        sensor.device = nullptr;
        if (deadline.passed())
            return still_in_boot_state ? status_firmware_missing : status_timed_out;
        std::this_thread::sleep_for(bus_poll_interval);
    }
}

sensor_status claim_audio_device()
{
    const int claimed = libusb_claim_interface(command_handle, audio_interface);
    if (claimed != 0)
        return open_failure(claimed);
    audio_claimed = true;
    return 0;
}

sensor_status tilt_through_motor_device(std::int32_t degrees, const Deadline& deadline)
{
    // Two units a degree, as a 16-bit two's-complement word.
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(2 * degrees));
    const int sent = libusb_control_transfer(command_handle, motor_request_type, motor_set_tilt, value, 0, nullptr, 0,
                                             deadline.remaining_ms());
    if (sent == LIBUSB_ERROR_TIMEOUT)
        return status_timed_out;
    return sent < 0 ? status_tilt_failed : 0;
}

sensor_status tilt_through_audio_device(std::int32_t degrees, const Deadline& deadline)
{
    AudioCommand command = audio_tilt_command(audio_command_tag, degrees);
    int transferred = 0;
    int result = libusb_bulk_transfer(command_handle, audio_command_endpoint, command.data(),
                                      static_cast<int>(command.size()), &transferred, deadline.remaining_ms());
    if (result == 0 && transferred != static_cast<int>(command.size()))
        return status_tilt_failed;
    if (result == 0) {
        AudioReply reply{};
        result = libusb_bulk_transfer(command_handle, audio_reply_endpoint, reply.data(),
                                      static_cast<int>(reply.size()), &transferred, deadline.remaining_ms());
        if (result == 0)
            return transferred == static_cast<int>(reply.size()) && audio_reply_accepts(reply, audio_command_tag)
                       ? 0
                       : status_tilt_failed;
    }
    return result == LIBUSB_ERROR_TIMEOUT ? status_timed_out : status_tilt_failed;
}

}  // namespace

extern "C" {

sensor_status SENSOR_RUNTIME_CALL sensor_open(std::uint32_t)
{
    release();
    const Deadline deadline(call_budget);
    if (libusb_init(&usb) != 0) {
        usb = nullptr;
        return status_library_failed;
    }
    SensorOnBus sensor = find_sensor(usb);
    switch (sensor.route) {
    case MotorRoute::no_sensor:
        return open_motor_device() < 0 ? fail(status_no_sensor) : 0;
    case MotorRoute::none:
        return fail(status_motor_not_reachable);
    case MotorRoute::audio_device:
        if (!sensor.firmware_running) {
            if (const sensor_status started = start_audio_firmware(sensor, deadline); started < 0)
                return fail(started);
        }
        break;
    case MotorRoute::motor_device:
        break;
    }

    const int opened = libusb_open(sensor.device, &command_handle);
    libusb_unref_device(sensor.device);
    if (opened != 0) {
        command_handle = nullptr;
        return fail(open_failure(opened));
    }
    const sensor_status held = sensor.route == MotorRoute::motor_device ? open_motor_device() : claim_audio_device();
    return held < 0 ? fail(held) : 0;
}

sensor_status SENSOR_RUNTIME_CALL sensor_tilt(std::int32_t value)
{
    const std::int32_t degrees = tilt_degrees(value);
    if (command_handle == nullptr && freenect_motor != nullptr)
        return freenect_set_tilt_degs(freenect_motor, degrees) < 0 ? status_tilt_failed : 0;
    if (command_handle == nullptr)
        return status_not_open;
    const Deadline deadline(call_budget);
    return audio_claimed ? tilt_through_audio_device(degrees, deadline)
                         : tilt_through_motor_device(degrees, deadline);
}

void SENSOR_RUNTIME_CALL sensor_close(void)
{
    release();
}

}  // extern "C"
