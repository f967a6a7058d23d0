/*
 * Checks that the audio firmware file is readable, and runs the upload in a forked child that can
 * be killed if the device stops answering. The parent polls the child until it ends or the
 * deadline passes. The result tells how the child's run ended, not whether the upload worked, so
 * the caller in freenect_runtime.cpp looks at the bus again afterwards.
 */
#include "firmware_loader.h"

#include <libfreenect.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "quiet_freenect.h"

namespace {

// In the child: open the first sensor's audio device, which makes
// libfreenect upload the firmware, and close it again.
[[noreturn]] void upload_in_child()
{
    freenect_context* context = start_quiet_freenect(FREENECT_DEVICE_AUDIO);
    if (context == nullptr)
        _exit(1);
    freenect_device* device = nullptr;
    if (freenect_num_devices(context) > 0 && freenect_open_device(context, &device, 0) == 0)
        freenect_close_device(device);
    freenect_shutdown(context);
    // _exit, not exit: the parent's buffered output and exit handlers are
    // the parent's alone.
    _exit(0);
}

bool is_file(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0;
}

}  // namespace

bool audio_firmware_found()
{
    const std::string name = "/audios.bin";
    const std::string folders[] = {".", "/usr/local/share/libfreenect", "/usr/share/libfreenect", "./../Resources"};
    for (const std::string& folder : folders)
        if (is_file(folder + name))
            return true;
    const char* setting = std::getenv("LIBFREENECT_FIRMWARE_PATH");
    const char* home = std::getenv("HOME");
    // The name starts with a slash, so plain joining works: HOME=/home/u gives
    // /home/u/.libfreenect/audios.bin. An unset variable is skipped.
    return (setting != nullptr && is_file(setting + name)) || (home != nullptr && is_file(home + ("/.libfreenect" + name)));
}

FirmwareLoad load_audio_firmware(const Deadline& deadline)
{
    const pid_t child = fork();
    if (child < 0)
        return FirmwareLoad::could_not_start;
    if (child == 0)
        upload_in_child();

    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        // waitpid gives 0 while the child still runs. Any ending counts as finished, even exit
        // status 1.
        if (ended == child || (ended < 0 && errno != EINTR))
            return FirmwareLoad::finished;
        if (deadline.passed())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    // SIGKILL does not reap the child; this wait does, and starts again when a signal interrupts
    // it.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return FirmwareLoad::timed_out;
}
