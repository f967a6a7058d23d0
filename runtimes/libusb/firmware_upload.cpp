// SPDX-License-Identifier: Apache-2.0
#include "firmware_upload.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware_upload_helper.h"
#include "sensor_bus.h"

extern char** environ;

namespace {

constexpr char firmware_name[] = "audios.bin";

bool readable(const char* folder, const char* below = "")
{
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s%s/%s", folder, below, firmware_name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path && access(path, R_OK) == 0;
}

// Any object of this library will do: its address tells the loader which
// file the library was loaded from.
const char library_marker = 0;

// The helper lies beside this library, in the program's own folder, so it is
// found by where the library is, never by a setting.
bool find_helper(char (&path)[PATH_MAX])
{
    Dl_info info{};
    if (dladdr(&library_marker, &info) == 0 || info.dli_fname == nullptr)
        return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    if (slash == nullptr)
        return false;
    const int length = std::snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(slash - info.dli_fname),
                                     info.dli_fname, upload_helper_name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

struct Helper {
    pid_t pid = -1;
    int progress = -1;  // the read end of the helper's progress pipe
    bool ended = false;
    int exit_status = -1;  // once ended: its exit status, -1 if a signal ended it
};

// Between fork and exec only async-signal-safe calls: libusb's thread may
// hold locks that the child inherits held.
[[noreturn]] void become_helper(const char* path, pid_t parent, int progress, int quiet)
{
    // The kernel kills the helper when this program ends, however it ends;
    // if the program ended before the request was made, the helper ends
    // itself.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
    // Out of the way of the standard descriptors first: one of them may be
    // closed, and the pipe or /dev/null may have landed on it. The copies
    // close at exec; the dup2s below leave only 0 to 3 open in the helper.
    progress = fcntl(progress, F_DUPFD_CLOEXEC, 10);
    quiet = fcntl(quiet, F_DUPFD_CLOEXEC, 10);
    if (progress < 0 || quiet < 0)
        _exit(127);
    for (int standard = 0; standard <= 2; ++standard)
        if (dup2(quiet, standard) < 0)
            _exit(127);
    if (dup2(progress, upload_progress_fd) < 0)
        _exit(127);
    char name[sizeof upload_helper_name];
    std::memcpy(name, upload_helper_name, sizeof name);
    char* const argv[] = {name, nullptr};
    execve(path, argv, environ);
    _exit(127);
}

bool start_helper(Helper& helper)
{
    char path[PATH_MAX];
    if (!find_helper(path))
        return false;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return false;
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0)
        become_helper(path, parent, pipe_ends[1], quiet);
    close(pipe_ends[1]);
    close(quiet);
    if (child < 0) {
        close(pipe_ends[0]);
        return false;
    }
    helper.pid = child;
    helper.progress = pipe_ends[0];
    return true;
}

bool has_ended(Helper& helper)
{
    if (helper.ended)
        return true;
    int status = 0;
    pid_t reaped = 0;
    do
        reaped = waitpid(helper.pid, &status, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    helper.ended = true;
    helper.exit_status = reaped == helper.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void stop_helper(Helper& helper)
{
    if (!helper.ended) {
        // A killed process ends once it leaves the kernel; only a host
        // controller wedged in the middle of a transfer could delay that.
        kill(helper.pid, SIGKILL);
        while (waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        helper.ended = true;
    }
    if (helper.progress >= 0)
        close(helper.progress);
    helper.progress = -1;
}

// Waits for the helper's next report, or until the next look is due; whether
// the device answered meanwhile.
bool device_answered(Helper& helper, const Deadline& next_look)
{
    if (helper.progress < 0) {
        pause_ms(static_cast<long>(next_look.remaining_ms()));
        return false;
    }
    pollfd report{helper.progress, POLLIN, 0};
    if (poll(&report, 1, static_cast<int>(next_look.remaining_ms())) <= 0)
        return false;
    char reports[256];
    const ssize_t got = read(helper.progress, reports, sizeof reports);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        // The helper closed its end: it has ended, or is ending.
        close(helper.progress);
        helper.progress = -1;
    }
    return got > 0;
}

SensorOnBus look(libusb_context* usb)
{
    const SensorScan scan = scan_for_sensor(usb);
    if (scan.device != nullptr)
        libusb_unref_device(scan.device);
    return scan.found;
}

// Whether the device has left its boot state: a bus that cannot be listed
// says nothing either way.
bool left_boot_state(SensorOnBus found)
{
    return found != SensorOnBus::audio_boot_state && found != SensorOnBus::unreadable;
}

FirmwareUpload watch(libusb_context* usb, Helper& helper, const Deadline& deadline)
{
    Deadline silence(answer_limit_ms);
    for (;;) {
        if (left_boot_state(look(usb)))
            return FirmwareUpload::taken;
        if (has_ended(helper)) {
            // The device may have left the bus between the look and the end.
            if (left_boot_state(look(usb)))
                return FirmwareUpload::taken;
            return helper.exit_status == upload_ended || helper.exit_status == upload_refused
                       ? FirmwareUpload::refused
                       : FirmwareUpload::could_not_start;
        }
        if (silence.passed())
            return FirmwareUpload::device_silent;
        if (deadline.passed())
            return FirmwareUpload::out_of_time;
        if (device_answered(helper, Deadline(look_interval_ms).sooner(silence).sooner(deadline)))
            silence = Deadline(answer_limit_ms);
    }
}

}  // namespace

bool audio_firmware_found()
{
    const char* setting = std::getenv("LIBFREENECT_FIRMWARE_PATH");
    const char* home = std::getenv("HOME");
    // libfreenect also tries ../Resources, for a macOS application bundle.
    return (setting != nullptr && readable(setting)) || readable(".") ||
           (home != nullptr && readable(home, "/.libfreenect")) || readable("/usr/local/share/libfreenect") ||
           readable("/usr/share/libfreenect") || readable("./../Resources");
}

FirmwareUpload upload_audio_firmware(libusb_context* usb, const Deadline& deadline)
{
    Helper helper;
    if (!start_helper(helper))
        return FirmwareUpload::could_not_start;
    const FirmwareUpload outcome = watch(usb, helper, deadline);
    // Once the device has left its boot state the helper has nothing left to
    // do but look for the device, which this process does itself, and it
    // must not hold the device when this process claims it.
    stop_helper(helper);
    return outcome;
}
