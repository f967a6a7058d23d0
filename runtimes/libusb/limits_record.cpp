// SPDX-License-Identifier: Apache-2.0
#include "limits_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diagnostics.h"
#include "record_folder.h"

namespace {

// The record's clock: it counts since boot, suspend included, for the
// motor rests then too, and never steps.
std::int64_t boot_time_ms()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A file the user may not read or write, or one of another's, or with a
// second name somewhere, is not to be trusted.
bool trusted(int record, uid_t user)
{
    struct stat status {};
    return fstat(record, &status) == 0 && S_ISREG(status.st_mode) && users_own(status, user) &&
           status.st_nlink == 1;
}

// What the record holds of this boot; false where it is damaged, or of a
// time to come. An empty one is a new record. A read may return less than
// the file holds (a home on FUSE or NFS, a signal), which must not make a
// good record look damaged and lose the motor's history: it is read until
// its end, or until a byte more than a record shows a longer file.
bool read_history(int record, const BootId& boot, MotorHistory& history)
{
    history = MotorHistory{};
    char text[record_size + 1];
    const ssize_t got = read_up_to(record, text, sizeof text);
    if (got < 0)
        return false;
    return got == 0 ||
           (read_record(text, static_cast<std::size_t>(got), boot, history) && history.last_change_ms <= boot_time_ms());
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
    if (folder_.get() < 0)
        return 0;
    const Descriptor boot_id(open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    if (boot_id.get() < 0 || read_up_to(boot_id.get(), boot_, sizeof boot_) != static_cast<ssize_t>(sizeof boot_))
        std::memset(boot_, '-', sizeof boot_);
    if (open_record(name))
        diagnose("the motor's limits record %s was damaged, and is replaced", name);
    return judge_change(history_, boot_time_ms());
}

// The sensor's record in the folder, and what it holds: made where missing;
// whatever else held its name, or a damaged record, removed and a new one
// made, whose name nothing may take meanwhile. A link, FIFO, device or
// folder at the name is never opened: opening a device may make it act,
// and a FIFO would wait for a writer. True where something was replaced.
bool LimitedChange::open_record(const char* name)
{
    const int folder = folder_.get();
    bool replaced = false;
    struct stat named {};
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode)) {
        unlinkat(folder, name, S_ISDIR(named.st_mode) ? AT_REMOVEDIR : 0);
        replaced = true;
    }
    constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    record_.reset(openat(folder, name, flags, 0600));
    // Out of descriptors, the record is kept as it is for a later run.
    if (record_.get() < 0 && short_of_resources(errno))
        return replaced;
    if (record_.get() >= 0 && trusted(record_.get(), geteuid()) && read_history(record_.get(), boot_, history_))
        return replaced;
    unlinkat(folder, name, 0);
    record_.reset(openat(folder, name, flags | O_EXCL, 0600));
    history_ = MotorHistory{};
    return true;
}

void LimitedChange::counted()
{
    keep(after_change(history_, boot_time_ms()));
}

void LimitedChange::not_sent()
{
    keep(history_);
}

// The record was empty or of the same size: the new one covers it. One
// left cut short by a crash reads as damaged the next time, and is
// replaced then.
void LimitedChange::keep(const MotorHistory& history)
{
    if (record_.get() < 0)
        return;
    RecordText text;
    write_record(history, boot_, text);
    [[maybe_unused]] const ssize_t written = pwrite(record_.get(), text, sizeof text, 0);
}
