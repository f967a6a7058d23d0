// SPDX-License-Identifier: Apache-2.0
#include "diagnostics.h"

#include <fcntl.h>
#include <libusb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio_firmware.h"
#include "audio_motor_protocol.h"
#include "little_endian.h"
#include "monotonic_clock.h"
#include "runtime_statuses.h"

namespace {

// Read by libusb's event thread too, which a context left running (a
// transfer abandoned) keeps going while the host opens again.
std::atomic<bool> wanted{false};
// Texts are formatted for a caller that reports them itself (formatting_texts).
bool formatting = false;

// A standard error that does not drain (a pipe nobody reads yet, a
// terminal stopped with Ctrl-S) must not hold the run, nor the sensor: a
// line that cannot be written within this is dropped, and once one has
// been, the lines after it are written only where they can be at once,
// until one is written whole again.
constexpr int line_wait_ms = 50;
// libusb's event thread writes its lines too.
std::atomic<bool> dropping{false};

// How a line is written without waiting, with no flag changed on standard
// error's file description, which every process holding it shares (a
// shell, a parent, the program's own output). A pipe or a terminal, whose
// reader may never read, through a description of its own, opened
// non-blocking for the line: a pipe then takes the line whole or not at
// all, on every kernel. A socket (the journal's), which cannot be opened
// again, with MSG_DONTWAIT. Anything else (a file, /dev/null) waits for no
// reader: a plain write.
enum class Output { pipe, terminal, socket, other };
std::atomic<Output> output{Output::other};

// A pipe's reader may leave after the poll: the write then fails with
// EPIPE, and the SIGPIPE it raises, which would end the host, is held for
// the write and taken back, unless one was pending already.
template <typename Write>
ssize_t write_to_pipe(Write write_line_out)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t written = write_line_out();
    const int saved_errno = errno;
    if (written < 0 && saved_errno == EPIPE && !was_pending) {
        const timespec at_once{};
        while (sigtimedwait(&pipe_signal, nullptr, &at_once) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved_errno;
    return written;
}

ssize_t write_without_waiting(const char* text, std::size_t length)
{
    const Output kind = output.load(std::memory_order_relaxed);
    switch (kind) {
    case Output::pipe:
    case Output::terminal: {
        const int own = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own < 0) {
            // Not to be opened again (another user's, under su or sudo -u):
            // a pipe takes the line through RWF_NOWAIT, which fails where
            // the pipe has filled since the poll (another writer, libusb's
            // thread) instead of waiting; a kernel without it for pipes
            // (EOPNOTSUPP, EINVAL) drops the line. A terminal may have room
            // for less, and wait for the rest, so its line is dropped. Any
            // other failure (no reader left, ENXIO; no descriptor left)
            // drops the line too: a plain write could wait, or raise SIGPIPE.
            if (kind == Output::pipe && (errno == EACCES || errno == EPERM)) {
                iovec line{const_cast<char*>(text), length};
                return write_to_pipe([&] { return pwritev2(STDERR_FILENO, &line, 1, -1, RWF_NOWAIT); });
            }
            return -1;
        }
        const ssize_t written = kind == Output::pipe ? write_to_pipe([&] { return write(own, text, length); })
                                                     : write(own, text, length);
        const int saved_errno = errno;
        close(own);
        errno = saved_errno;
        return written;
    }
    case Output::socket:
        return send(STDERR_FILENO, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Output::other:
        break;
    }
    return write(STDERR_FILENO, text, length);
}

// One write a line where it can, so that a line is never split by another
// writer's.
void write_line(const char* text, std::size_t length)
{
    const std::int64_t until_ms = monotonic_ms() + (dropping.load(std::memory_order_relaxed) ? 0 : line_wait_ms);
    while (length > 0) {
        const std::int64_t left_ms = until_ms - monotonic_ms();
        pollfd ready{STDERR_FILENO, POLLOUT, 0};
        const int polled = poll(&ready, 1, left_ms > 0 ? static_cast<int>(left_ms) : 0);
        if (polled < 0 && errno == EINTR)
            continue;
        // Not writable in time, or no reader left (where a write would
        // raise SIGPIPE): the rest of the line is dropped.
        if (polled <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            dropping.store(true, std::memory_order_relaxed);
            return;
        }
        const ssize_t written = write_without_waiting(text, length);
        if (written < 0 && (errno == EINTR || errno == EAGAIN) && left_ms > 0)
            continue;
        if (written <= 0) {
            dropping.store(true, std::memory_order_relaxed);
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    dropping.store(false, std::memory_order_relaxed);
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

const char* part_state(libusb_device* device, SensorPart part)
{
    if (part == SensorPart::motor)
        return ", takes the tilt command";
    if (part == SensorPart::other)
        return ", moves no motor";
    switch (audio_firmware(device)) {
    case AudioFirmware::unreadable:
        return ", its configuration unreadable";
    case AudioFirmware::running:
        return " running its firmware";
    case AudioFirmware::boot_state:
        break;
    }
    return " in its boot state, waiting for its firmware";
}

// 045e:02b0 on bus 1, port 1.2
void describe_device(libusb_device* device, char* text, std::size_t size)
{
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    std::uint8_t ports[7] = {};
    const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    // Room for seven ports of three digits, each after a dot.
    char path[sizeof ports * 4] = "unknown";
    for (int i = 0, used = 0; i < depth; ++i)
        used += std::snprintf(path + used, sizeof path - static_cast<std::size_t>(used), i == 0 ? "%u" : ".%u",
                              ports[i]);
    std::snprintf(text, size, "%04x:%04x on bus %u, port %s", descriptor.idVendor, descriptor.idProduct,
                  libusb_get_bus_number(device), path);
}

const char* status_meaning(sensor_status status)
{
    for (const StatusMeaning& known : status_meanings)
        if (known.status == status)
            return known.meaning;
    return "a failure";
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
    const bool asked = setting != nullptr && setting[0] == '1' && setting[1] == '\0';
    wanted.store(asked, std::memory_order_relaxed);
    if (asked) {
        struct stat error_file {};
        Output kind = Output::other;
        if (fstat(STDERR_FILENO, &error_file) == 0) {
            if (S_ISFIFO(error_file.st_mode))
                kind = Output::pipe;
            else if (isatty(STDERR_FILENO) == 1)
                kind = Output::terminal;
            else if (S_ISSOCK(error_file.st_mode))
                kind = Output::socket;
        }
        output.store(kind, std::memory_order_relaxed);
        dropping.store(false, std::memory_order_relaxed);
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
    const int length = std::vsnprintf(line + sizeof prefix - 1, room + 1, format, arguments);
    if (length >= 0) {
        const std::size_t text = static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length) : room;
        line[sizeof prefix - 1 + text] = '\n';
        write_line(line, sizeof prefix + text);
    }
    errno = saved_errno;
}

void format_texts()
{
    formatting = true;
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
    std::vsnprintf(text, size, format, arguments);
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
    if (libusb_result < 0)
        diagnose("%s failed: %s", what, libusb_error_name(libusb_result));
}

void diagnose_transfer_status(const char* what, libusb_transfer_status status)
{
    if (status != LIBUSB_TRANSFER_COMPLETED)
        diagnose("%s failed: %s", what, transfer_status_name(status));
}

void diagnose_audio_reply(const char* what, bool accepted, std::uint32_t tag, const unsigned char* reply, int length)
{
    if (accepted)
        return;
    if (length != audio_reply_size) {
        diagnose("%s: the reply to command %u is %d bytes, not %d", what, static_cast<unsigned>(tag), length,
                 audio_reply_size);
        return;
    }
    diagnose("%s: the reply to command %u refuses it: magic 0x%08x, tag %u, status %u", what,
             static_cast<unsigned>(tag), static_cast<unsigned>(get_le32(reply)),
             static_cast<unsigned>(get_le32(reply + 4)), static_cast<unsigned>(get_le32(reply + 8)));
}

void LIBUSB_CALL diagnose_libusb_message(libusb_context*, enum libusb_log_level, const char* message)
{
    if (wanted && message != nullptr)
        write_line(message, std::strlen(message));
}

DiagnosedPhase::DiagnosedPhase(const char* name) : name_(name)
{
    if (wanted)
        started_ms_ = monotonic_ms();
}

DiagnosedPhase::~DiagnosedPhase()
{
    if (started_ms_ >= 0)
        diagnose("%s took %lld ms", name_, static_cast<long long>(monotonic_ms() - started_ms_));
}

sensor_status DiagnosedPhase::ends_with(sensor_status status)
{
    if (started_ms_ < 0)
        return status;
    const long long took = monotonic_ms() - started_ms_;
    if (status >= 0)
        diagnose("%s returns %d after %lld ms", name_, static_cast<int>(status), took);
    else
        diagnose("%s returns 0x%08X after %lld ms: %s", name_, static_cast<unsigned>(status), took,
                 status_meaning(status));
    started_ms_ = -1;
    return status;
}
