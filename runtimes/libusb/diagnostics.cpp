// SPDX-License-Identifier: Apache-2.0
#include "diagnostics.h"

#include <libusb.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "late_bound.h"
#include "little_endian.h"
#include "runtime_statuses.h"

namespace {

bool wanted = false;
// Texts are formatted for a caller that reports them itself (formatting_texts).
bool formatting = false;

// What only diagnostics call, looked up once they are asked for.
using Formatter = int(char*, std::size_t, const char*, va_list);
using Writer = ssize_t(int, const void*, std::size_t);
using ErrorName = const char*(int);
using Length = std::size_t(const char*);
Formatter* format_list = nullptr;
Writer* write_out = nullptr;
ErrorName* usb_error_name = nullptr;
Length* text_length = nullptr;

// One write a line, so that a line is never split by another writer's.
void write_line(const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = write_out(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Its own clock reading, so that nothing here depends on how the rest of
// the runtime keeps its time.
std::int64_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char* part_name(SensorPart part)
{
    switch (part) {
    case SensorPart::motor:
        return "motor device";
    case SensorPart::audio:
        return "audio device";
    case SensorPart::other:
        break;
    }
    return "camera or hub";
}

// In its boot state the audio device shows one interface; running its
// firmware, two.
const char* part_state(libusb_device* device, SensorPart part)
{
    if (part == SensorPart::motor)
        return ", takes the tilt command";
    if (part == SensorPart::other)
        return ", moves no motor";
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return ", its configuration unreadable";
    const bool running = config->bNumInterfaces >= 2;
    libusb_free_config_descriptor(config);
    return running ? " running its firmware" : " in its boot state, waiting for its firmware";
}

// Appends to the text, within its size.
__attribute__((format(printf, 4, 5))) void append(char* text, std::size_t size, std::size_t& used,
                                                  const char* format, ...)
{
    if (used >= size)
        return;
    va_list arguments;
    va_start(arguments, format);
    const int added = format_list(text + used, size - used, format, arguments);
    va_end(arguments);
    if (added > 0)
        used += static_cast<std::size_t>(added);
}

// 045e:02b0 on bus 1, port 1.2
void describe_device(libusb_device* device, char* text, std::size_t size)
{
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    std::size_t used = 0;
    text[0] = '\0';
    append(text, size, used, "%04x:%04x on bus %u, port ", descriptor.idVendor, descriptor.idProduct,
           libusb_get_bus_number(device));
    std::uint8_t ports[7] = {};
    const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    for (int i = 0; i < depth; ++i)
        append(text, size, used, i == 0 ? "%u" : ".%u", ports[i]);
    if (depth <= 0)
        append(text, size, used, "unknown");
}

const char* status_meaning(sensor_status status)
{
    switch (status) {
    case status_no_sensor:
        return "no sensor is attached, or it was unplugged during the firmware upload";
    case status_no_permission:
        return "this user may not open the device that moves the motor";
    case status_motor_not_reachable:
        return "another program holds the device that moves the motor, or nothing attached moves it";
    case status_library_failed:
        return "libusb could not start or list the bus, or the runtime is short of descriptors or memory";
    case status_tilt_failed:
        return "the motor did not take the tilt command";
    case status_firmware_missing:
        return "the audio device runs no firmware: no audios.bin passed the checks, or the device did not take it";
    case status_timed_out:
        return "the sensor stopped answering, or did not come back in time";
    case status_retry:
        return "the motor was changed less than a second ago, or another program is changing it";
    case status_too_many_changes:
        return "the motor was changed 15 times in a row, and rests 20 seconds";
    case status_motor_still_moving:
        return "the motor still reported moving 3 seconds after the command";
    case status_not_open:
        return "nothing is open";
    default:
        return "a failure";
    }
}

const char* transfer_status_name(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return "completed";
    case LIBUSB_TRANSFER_ERROR:
        return "failed";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "timed out";
    case LIBUSB_TRANSFER_CANCELLED:
        return "cancelled";
    case LIBUSB_TRANSFER_STALL:
        return "stalled";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "the device left the bus";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "the device sent more than was asked for";
    }
    return "an unknown status";
}

}  // namespace

void start_diagnostics()
{
    const char* setting = std::getenv("SENSOR_TILT_DEBUG");
    wanted = setting != nullptr && setting[0] == '1' && setting[1] == '\0';
    if (wanted) {
        format_list = late_bound<Formatter>("vsnprintf");
        write_out = late_bound<Writer>("write");
        usb_error_name = late_bound<ErrorName>("libusb_error_name");
        text_length = late_bound<Length>("strlen");
        wanted = format_list != nullptr && write_out != nullptr && usb_error_name != nullptr && text_length != nullptr;
    }
}

bool diagnosing()
{
    return wanted;
}

void diagnose_list(const char* format, va_list arguments)
{
    if (!wanted)
        return;
    const int saved_errno = errno;
    static constexpr char prefix[] = "sensor-tilt: ";
    char line[1024];
    std::memcpy(line, prefix, sizeof prefix - 1);
    constexpr std::size_t room = sizeof line - (sizeof prefix - 1) - 1;
    const int length = format_list(line + sizeof prefix - 1, room + 1, format, arguments);
    if (length >= 0) {
        const std::size_t text = static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length) : room;
        line[sizeof prefix - 1 + text] = '\n';
        write_line(line, sizeof prefix + text);
    }
    errno = saved_errno;
}

void format_texts()
{
    if (format_list == nullptr)
        format_list = late_bound<Formatter>("vsnprintf");
    formatting = format_list != nullptr;
}

bool formatting_texts()
{
    return wanted || formatting;
}

void format_text_list(char* text, std::size_t size, const char* format, va_list arguments)
{
    if (!formatting_texts() || size == 0)
        return;
    const int saved_errno = errno;
    format_list(text, size, format, arguments);
    errno = saved_errno;
}

void format_text(char* text, std::size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    format_text_list(text, size, format, arguments);
    va_end(arguments);
}

void diagnose(const char* format, ...)
{
    if (!wanted)
        return;
    va_list arguments;
    va_start(arguments, format);
    diagnose_list(format, arguments);
    va_end(arguments);
}

void diagnose_part(libusb_device* device, SensorPart part)
{
    if (!wanted)
        return;
    char described[64];
    describe_device(device, described, sizeof described);
    diagnose("found %s: %s%s", described, part_name(part), part_state(device, part));
}

void diagnose_choice(libusb_device* device, SensorPart part)
{
    if (!wanted)
        return;
    char described[64];
    describe_device(device, described, sizeof described);
    diagnose("chose %s, its %s: the first sensor by bus and port path, and in it the motor device before the "
             "audio device",
             described, part_name(part));
}

void diagnose_usb_error(const char* what, int libusb_result)
{
    if (wanted && libusb_result < 0)
        diagnose("%s failed: %s", what, usb_error_name(libusb_result));
}

void diagnose_transfer_status(const char* what, libusb_transfer_status status)
{
    if (status != LIBUSB_TRANSFER_COMPLETED)
        diagnose("%s failed: %s", what, transfer_status_name(status));
}

void diagnose_audio_reply(const char* what, bool taken, std::uint32_t tag, const unsigned char* reply, int length)
{
    if (!wanted || taken)
        return;
    if (length != 12) {
        diagnose("%s: the reply to command %u is %d bytes, not 12", what, static_cast<unsigned>(tag), length);
        return;
    }
    diagnose("%s: the reply to command %u refuses it: magic 0x%08x, tag %u, status %u", what,
             static_cast<unsigned>(tag), static_cast<unsigned>(get_le32(reply)),
             static_cast<unsigned>(get_le32(reply + 4)), static_cast<unsigned>(get_le32(reply + 8)));
}

void LIBUSB_CALL diagnose_libusb_message(libusb_context*, enum libusb_log_level, const char* message)
{
    if (wanted && message != nullptr)
        write_line(message, text_length(message));
}

DiagnosedPhase::DiagnosedPhase(const char* name) : name_(name)
{
    if (wanted)
        started_ms_ = now_ms();
}

DiagnosedPhase::~DiagnosedPhase()
{
    if (wanted && started_ms_ >= 0 && name_ != nullptr)
        diagnose("%s took %lld ms", name_, static_cast<long long>(now_ms() - started_ms_));
}

sensor_status DiagnosedPhase::ends_with(sensor_status status)
{
    if (!wanted || started_ms_ < 0)
        return status;
    const long long took = now_ms() - started_ms_;
    if (status >= 0)
        diagnose("%s returns %d after %lld ms", name_, static_cast<int>(status), took);
    else
        diagnose("%s returns 0x%08X after %lld ms: %s", name_, static_cast<unsigned>(status), took,
                 status_meaning(status));
    name_ = nullptr;
    return status;
}
