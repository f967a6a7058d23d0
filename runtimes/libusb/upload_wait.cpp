// SPDX-License-Identifier: Apache-2.0
#include "upload_wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "descriptor.h"
#include "device_limits.h"
#include "diagnostics.h"
#include "monotonic_clock.h"
#include "runtime_statuses.h"
#include "sensor_bus.h"

namespace {

// The search for the holder gives up after this long, or this many of its
// open files looked at, and says "another program": it is only for a
// diagnostic line.
constexpr std::int64_t holder_search_ms = 50;
constexpr long holder_search_files = 100000;

struct HolderSearch {
    std::int64_t until_ms;
    long files_left;

    bool over() const { return files_left <= 0 || monotonic_ms() >= until_ms; }
};

// Whether the process has the node open: a link of its /proc/PID/fd names
// the node's path. The links are read, not followed: a file on a hung
// network or FUSE mount is not touched.
bool holds(int proc, long pid, const char* node, HolderSearch& search)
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
    for (const struct dirent* entry = readdir(folder); entry != nullptr && !found && !search.over();
         entry = readdir(folder)) {
        --search.files_left;
        char target[256];
        const ssize_t length = entry->d_name[0] != '.' ? readlinkat(fds, entry->d_name, target, sizeof target) : -1;
        found = length > 0 && static_cast<std::size_t>(length) < sizeof target &&
                std::strncmp(target, node, static_cast<std::size_t>(length)) == 0 &&
                node[length] == '\0';
    }
    closedir(folder);
    return found;
}

// The path the kernel shows for a file of the node's, as /proc/self/fd
// gives it: the node opened for its path alone (O_PATH opens no device).
bool node_link(const char* path, char* link, std::size_t room)
{
    const Descriptor node(open(path, O_PATH | O_CLOEXEC));
    if (node.get() < 0)
        return false;
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", node.get());
    const ssize_t length = readlink(own, link, room - 1);
    if (length <= 0)
        return false;
    link[length] = '\0';
    return true;
}

// Who holds the device's node, as "process PID (NAME)", or "another
// program" where no process of those this user may see does, or the
// search is over first.
void holder_of(libusb_device* device, char* who, std::size_t room)
{
    std::snprintf(who, room, "another program");
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(libusb_get_bus_number(device)),
                  static_cast<unsigned>(libusb_get_device_address(device)));
    char node[256];
    if (!node_link(path, node, sizeof node))
        return;
    DIR* const processes = opendir("/proc");
    if (processes == nullptr)
        return;
    const int proc = dirfd(processes);
    HolderSearch search{monotonic_ms() + holder_search_ms, holder_search_files};
    const long self = static_cast<long>(getpid());
    for (const struct dirent* entry = readdir(processes); entry != nullptr && !search.over(); entry = readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self || !holds(proc, pid, node, search))
            continue;
        char name[64] = "";
        char comm_path[32];
        std::snprintf(comm_path, sizeof comm_path, "%ld/comm", pid);
        const Descriptor comm(openat(proc, comm_path, O_RDONLY | O_CLOEXEC));
        const ssize_t got = comm.get() >= 0 ? read(comm.get(), name, sizeof name - 1) : -1;
        name[got > 0 ? got : 0] = '\0';
        name[std::strcspn(name, "\n")] = '\0';
        std::snprintf(who, room, "process %ld (%.16s)", pid, name);
        break;
    }
    closedir(processes);
}

}  // namespace

sensor_status await_upload_by_another(libusb_context* usb, UsbDevice& device, libusb_device* waiting,
                                      std::int64_t until_ms, DeviceReference& running)
{
    if (diagnosing()) {
        char who[128];
        holder_of(waiting, who, sizeof who);
        diagnose("the audio device in its boot state is held by %s, which uploads its firmware: waiting for it",
                 who);
    }
    const DiagnosedPhase phase("the wait for another program's upload");
    const BusPlace place = place_of(waiting);
    std::int64_t next_claim_ms = monotonic_ms() + claim_retry_ms;
    for (bool last_look = false;; last_look = pause_before_look(until_ms)) {
        SensorScan scan = audio_device_at(usb, place);
        if (scan.runs_firmware && scan.device.get() != waiting) {
            diagnose("the audio device came back running its firmware");
            running = static_cast<DeviceReference&&>(scan.device);
            return 0;
        }
        // Still there, so still in its boot state: its holder may have let
        // it go without uploading. Tried as often as a claim of a running device is
        // (each refusal is a line of diagnostics).
        if (scan.device.get() == waiting && monotonic_ms() >= next_claim_ms) {
            next_claim_ms = monotonic_ms() + claim_retry_ms;
            const sensor_status claimed = device.claim(usb, waiting);
            if (claimed == 0) {
                diagnose("the audio device was let go still in its boot state: this run uploads its firmware");
                return 0;
            }
            if (claimed != status_motor_not_reachable)
                return claimed;
        }
        if (!sensor_still_attached(usb, place, waiting))
            return status_no_sensor;
        if (last_look) {
            diagnose("the audio device did not come back running its firmware within the open's limit");
            return status_motor_not_reachable;
        }
    }
}
