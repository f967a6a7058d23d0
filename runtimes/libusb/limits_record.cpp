// SPDX-License-Identifier: Apache-2.0
#include "limits_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "descriptor.h"
#include "diagnostics.h"
#include "record_folder.h"
#include "record_format.h"
#include "runtime_statuses.h"

namespace {

constexpr char boot_id_file[] = "/proc/sys/kernel/random/boot_id";
// A name taken from under us again and again is given up on, not fought over.
constexpr int open_attempts = 3;


// The clock of the record: it counts since boot, suspend included, and
// never steps.
std::int64_t boot_time_ms()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void read_boot_id(BootId& boot)
{
    std::memset(boot, '-', sizeof boot);
    const Descriptor file(open(boot_id_file, O_RDONLY | O_CLOEXEC));
    char text[boot_id_size];
    if (file.get() >= 0 && read(file.get(), text, sizeof text) == static_cast<ssize_t>(sizeof text))
        std::memcpy(boot, text, sizeof boot);
}

struct OpenedRecord {
    int fd = -1;
    bool replaced = false;  // something else was at its name, or a record not to be trusted or damaged
    MotorHistory history;   // what it holds of this boot
};

// What the record holds of this boot, read through the open file;
// false where it is damaged. An empty one is a new record. One of an
// earlier boot holds nothing: the motor has rested since.
bool read_history(int record, const BootId& boot, std::int64_t now_ms, MotorHistory& history)
{
    char text[record_size + 1];
    std::size_t got = 0;
    for (ssize_t read_now = 1; read_now > 0 && got < sizeof text; got += static_cast<std::size_t>(read_now)) {
        read_now = read(record, text + got, sizeof text - got);
        if (read_now < 0)
            return false;
    }
    BootId recorded{};
    MotorHistory found;
    if (got == 0)
        return true;
    if (!read_record(text, got, recorded, found))
        return false;
    if (!same_boot(recorded, boot))
        return true;
    history = found;
    return found.last_change_ms <= now_ms;
}

// The sensor's record in the folder, and what it holds: made where missing,
// and whatever else held its name, or a damaged record, removed first. A
// link, FIFO, device or folder at the name is never opened: opening a
// device may make it act, and a FIFO would wait for a writer. It takes no
// lock: only a program that holds the sensor's device, claimed, reads and
// writes its record, and the claim is exclusive.
OpenedRecord open_record(int folder, const char* name, uid_t user, const BootId& boot)
{
    OpenedRecord opened;
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        struct stat named {};
        if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode)) {
            unlinkat(folder, name, S_ISDIR(named.st_mode) ? AT_REMOVEDIR : 0);
            opened.replaced = true;
        }
        const int fd = openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && short_of_resources(errno))
            return opened;
        struct stat status {};
        // A file the user may not read or write, or one of another's, or
        // with a second name somewhere, is not to be trusted.
        const bool trusted = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                             users_own(status, user) && status.st_nlink == 1;
        if (trusted) {
            opened.history = MotorHistory{};
            if (read_history(fd, boot, boot_time_ms(), opened.history)) {
                opened.fd = fd;
                return opened;
            }
        }
        unlinkat(folder, name, 0);
        if (fd >= 0)
            close(fd);
        opened.replaced = true;
    }
    return opened;
}

}  // namespace

bool LimitedChange::open_folder()
{
    folder_.reset(open_record_folder(geteuid()));
    if (folder_.get() < 0)
        diagnose("the motor's limits are not kept: no folder of this user's own in its home folder");
    return folder_.get() >= 0;
}

sensor_status LimitedChange::judge(const char* name)
{
    close_record();
    history_ = MotorHistory{};
    if (folder_.get() < 0)
        return 0;
    read_boot_id(boot_);
    const OpenedRecord opened = open_record(folder_.get(), name, geteuid(), boot_);
    if (opened.replaced)
        diagnose("the motor's limits record %s was damaged, and is replaced", name);
    if (opened.fd < 0)
        return 0;
    record_ = opened.fd;
    history_ = opened.history;
    const sensor_status judged = judge_change(history_, boot_time_ms());
    if (judged < 0)
        close_record();
    return judged;
}

void LimitedChange::counted()
{
    if (record_ >= 0) {
        RecordText text;
        write_record(after_change(history_, boot_time_ms()), boot_, text);
        // The record was empty or of the same size: the new one covers it.
        // One left cut short by a crash reads as damaged the next time, and
        // is replaced then.
        [[maybe_unused]] const ssize_t written = pwrite(record_, text, sizeof text, 0);
    }
}

void LimitedChange::not_sent()
{
    if (record_ >= 0) {
        RecordText text;
        write_record(history_, boot_, text);
        [[maybe_unused]] const ssize_t written = pwrite(record_, text, sizeof text, 0);
    }
    close_record();
}

void LimitedChange::close_record()
{
    if (record_ >= 0)
        close(record_);
    record_ = -1;
}
