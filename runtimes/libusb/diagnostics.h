// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_DIAGNOSTICS_H
#define SENSOR_TILT_LIBUSB_DIAGNOSTICS_H

#include <libusb.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "sensor_devices.h"
#include "sensor_tilt/sensor_runtime.h"

// What the runtime decides, told to the sensor's owner on standard error,
// one line a decision, each starting "sensor-tilt: ", only where the owner
// asks for it with SENSOR_TILT_DEBUG=1 (as LIBUSB_DEBUG asks libusb). Any
// other value, or none, keeps standard error empty. The setting is read
// once an open; until then, and with the switch off, each call below costs
// a test of one flag.

// Reads SENSOR_TILT_DEBUG.
void start_diagnostics();

bool diagnosing();

// Has format_text format its texts whether or not the owner asked for
// diagnostics, for a program that reports the runtime's reasons itself
// (sensor-tilt-firmware check); and whether it does.
void format_texts();
bool formatting_texts();

void diagnose(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats a text for a line to come, while diagnosing; does nothing
// otherwise.
void format_text(char* text, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void format_text_list(char* text, std::size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
void diagnose_list(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// A part of a sensor the bus scan found: its ids, bus, port path and state.
void diagnose_part(libusb_device* device, SensorPart part);

// The device the scan chose to move the motor, and why.
void diagnose_choice(libusb_device* device, SensorPart part);

// What failed, and how: libusb's error, or the status a transfer ended
// with; nothing where it did not fail.
void diagnose_usb_error(const char* what, int libusb_result);
void diagnose_transfer_status(const char* what, libusb_transfer_status status);

// The audio device's reply to a command (an upload's, the tilt's), where
// it was not the one wanted.
void diagnose_audio_reply(const char* what, bool accepted, std::uint32_t tag, const unsigned char* reply, int length);

// libusb's own messages, which LIBUSB_DEBUG asks for: passed on to standard
// error while diagnosing, dropped otherwise.
void LIBUSB_CALL diagnose_libusb_message(libusb_context* usb, enum libusb_log_level level, const char* message);

// The time a phase of the run takes: said when it ends, with its result
// where it has one. Reads the clock only while diagnosing.
class DiagnosedPhase {
public:
    explicit DiagnosedPhase(const char* name);
    DiagnosedPhase(const DiagnosedPhase&) = delete;
    DiagnosedPhase& operator=(const DiagnosedPhase&) = delete;
    ~DiagnosedPhase();

    // The phase ends with this status, said with what it means.
    sensor_status ends_with(sensor_status status);

private:
    const char* name_;
    std::int64_t started_ms_ = -1;  // -1: not diagnosing, or already said
};

#endif
