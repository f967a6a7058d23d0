// SPDX-License-Identifier: Apache-2.0
#include "upload_wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "descriptor.h"
#include "diagnostics.h"
#include "monotonic_clock.h"
#include "runtime_statuses.h"
#include "sensor_bus.h"

namespace {

// Whether the process has the node open: a file of its /proc/PID/fd is the
// node's file, by its device and inode.
bool holds(int proc, long pid, const struct stat& node)
{
    char path[64];
    std::snprintf(path, sizeof path, "%ld/fd", pid);
    const int fds = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0)
        return false;
    DIR* const folder = fdopendir(fds);
    if (folder == nullptr) {
        close(fds);
        return false;
    }
    bool found = false;
    for (const struct dirent* entry = readdir(folder); entry != nullptr && !found; entry = readdir(folder)) {
        struct stat file {};
        found = entry->d_name[0] != '.' && fstatat(fds, entry->d_name, &file, 0) == 0 &&
                file.st_dev == node.st_dev && file.st_ino == node.st_ino;
    }
    closedir(folder);
    return found;
}

// Who holds the device's node, as "process PID (NAME)", or "another
// program" where no process of those this user may see does.
void holder_of(libusb_device* device, char* who, std::size_t room)
{
    std::snprintf(who, room, "another program");
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(libusb_get_bus_number(device)),
                  static_cast<unsigned>(libusb_get_device_address(device)));
    struct stat node {};
    if (stat(path, &node) != 0)
        return;
    const Descriptor proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* const processes = opendir("/proc");
    if (proc.get() < 0 || processes == nullptr) {
        if (processes != nullptr)
            closedir(processes);
        return;
    }
    const long self = static_cast<long>(getpid());
    for (const struct dirent* entry = readdir(processes); entry != nullptr; entry = readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self || !holds(proc.get(), pid, node))
            continue;
        char name[64] = "";
        char comm_path[32];
        std::snprintf(comm_path, sizeof comm_path, "%ld/comm", pid);
        const Descriptor comm(openat(proc.get(), comm_path, O_RDONLY | O_CLOEXEC));
        const ssize_t got = comm.get() >= 0 ? read(comm.get(), name, sizeof name - 1) : -1;
        name[got > 0 ? got : 0] = '\0';
        name[std::strcspn(name, "\n")] = '\0';
        std::snprintf(who, room, "process %ld (%.16s)", pid, name);
        break;
    }
    closedir(processes);
}

}  // namespace

sensor_status await_upload_by_another(libusb_context* usb, libusb_device* waiting, std::int64_t until_ms,
                                      sensor_status held, DeviceReference& running)
{
    if (diagnosing()) {
        char who[128];
        holder_of(waiting, who, sizeof who);
        diagnose("the audio device in its boot state is held by %s, which uploads its firmware: waiting for it",
                 who);
    }
    const DiagnosedPhase phase("the wait for another program's upload");
    const BusPlace place = place_of(waiting);
    for (bool last_look = false;; last_look = pause_before_look(until_ms)) {
        SensorScan scan = audio_device_at(usb, place);
        if (scan.found == SensorOnBus::audio_running && scan.device.get() != waiting) {
            diagnose("the audio device came back running its firmware");
            running = static_cast<DeviceReference&&>(scan.device);
            return 0;
        }
        if (!sensor_still_attached(usb, place, waiting))
            return status_no_sensor;
        if (last_look) {
            diagnose("the audio device did not come back running its firmware within the open's limit");
            return held;
        }
    }
}
