// SPDX-License-Identifier: Apache-2.0
#include "firmware_trust.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access_acl.h"
#include "descriptor.h"
#include "diagnostics.h"
#include "private_group.h"

namespace {

// As the kernel bounds the links it follows in one path.
constexpr int link_limit = 40;
constexpr std::size_t path_room = 4096;

// How a step on the way to the image went: the way goes on, or the read
// ends there, passed over or short of resources (never trusted: only the
// image read whole is).
class WalkStep {
public:
    static WalkStep onward() { return WalkStep(); }
    // Implicit: a step ends as pass_over() and failed() end the read.
    WalkStep(FirmwareRead end) : ended_(true), end_(end) {}
    bool ended() const { return ended_; }
    FirmwareRead end() const { return end_; }

private:
    WalkStep() = default;
    bool ended_ = false;
    FirmwareRead end_ = FirmwareRead::passed_over;
};

// A buffer of C's, freed in one place.
class Buffer {
public:
    explicit Buffer(std::size_t size) : bytes_(static_cast<unsigned char*>(std::malloc(size))) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(bytes_); }
    unsigned char* get() const { return bytes_; }

private:
    unsigned char* bytes_;
};

// Why a group may write what the status is of, beyond its owner and root,
// or nullptr: the owning group where it is not the owner's private group,
// or, where an access ACL gives the mode's group bits their meaning (its
// mask), any user or group its entries let write.
const char* group_writer(const struct stat& status, int fd, const char* name, char* why, std::size_t room)
{
    const unsigned mode = status.st_mode & 07777;
    char reason[256];
    const GroupWriters writers = read_group_writers(fd);
    for (std::size_t i = 0; i < writers.count; ++i) {
        const AclEntry& entry = writers.writers[i];
        switch (entry.writer) {
        case AclWriter::unknown:
            format_text(why, room, "the ACL of %s cannot be read", name);
            return why;
        case AclWriter::named_user:
            if (entry.id != status.st_uid && entry.id != 0) {
                format_text(why, room, "%s has an ACL that lets user %u write it", name,
                            static_cast<unsigned>(entry.id));
                return why;
            }
            break;
        case AclWriter::named_group:
            format_text(why, room, "%s has an ACL that lets group %u write it", name, static_cast<unsigned>(entry.id));
            return why;
        case AclWriter::owning_group:
            if (const char* not_private = not_private_group(status.st_uid, status.st_gid, reason, sizeof reason)) {
                format_text(why, room, "its group may write %s (mode %04o), and %s", name, mode, not_private);
                return why;
            }
            break;
        }
    }
    return nullptr;
}

// As ssh and sudo judge their files: ours or root's, and no one else may
// change it; a group may write it only where it is the owner's private
// group, and an ACL lets no one else write it. Gives nullptr where it may
// be trusted, or why not, written for the named file or folder, open on fd.
const char* untrusted(const struct stat& status, int fd, uid_t user, const char* name, char* why, std::size_t room)
{
    const unsigned mode = status.st_mode & 07777;
    if (status.st_uid != 0 && status.st_uid != user) {
        format_text(why, room, "%s is owned by user %u, neither root nor this user", name,
                      static_cast<unsigned>(status.st_uid));
        return why;
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        format_text(why, room, "anyone may write %s (mode %04o)", name, mode);
        return why;
    }
    // Without group write in the mode, no ACL entry but the owner's may
    // write either: the mask is the mode's group bits.
    if ((status.st_mode & S_IWGRP) != 0)
        return group_writer(status, fd, name, why, room);
    return nullptr;
}

// The folders from / down to the one named, each opened as it is reached
// and checked through its descriptor before the next is looked up in it:
// each owned by root or the user and written by no one else, or one with
// the sticky bit, as /tmp, where no one else may rename or remove what the
// next step names, which is owned by root or the user. A symbolic link is
// followed only from such a folder (only its writers could change it), and
// its own path is walked the same way. What the walk ends on is the folder
// that holds the image: written by no one else, sticky or not, or anyone
// could put a file under the name.
class FolderWalk {
public:
    FolderWalk(const LookedAtFile& file, uid_t user) : file_(file), user_(user) {}

    // The folder, opened; or why not.
    WalkStep walk(const char* path, Descriptor& folder);

private:
    WalkStep start_at_root(Descriptor& current, struct stat& status);
    WalkStep step(Descriptor& current, struct stat& status, const char* name);
    WalkStep follow(Descriptor& current, struct stat& status, const char* name);
    void append(const char* name);
    void go_up();

    const LookedAtFile& file_;
    uid_t user_;
    char where_[path_room] = "/";  // the folder reached, as its real path
    std::size_t where_length_ = 1;
    char pending_[path_room] = "";  // the path to walk, from next_ on
    std::size_t next_ = 0;
    int links_ = 0;
};

WalkStep FolderWalk::start_at_root(Descriptor& current, struct stat& status)
{
    current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0 || fstat(current.get(), &status) != 0)
        return failed(file_, "/");
    where_[0] = '/';
    where_[1] = '\0';
    where_length_ = 1;
    return WalkStep::onward();
}

void FolderWalk::append(const char* name)
{
    std::size_t length = where_length_;
    if (length > 1 && length + 1 < sizeof where_)
        where_[length++] = '/';
    const std::size_t room = sizeof where_ - length;
    const std::size_t name_length = std::strlen(name);
    std::snprintf(where_ + length, room, "%s", name);
    where_length_ = name_length < room ? length + name_length : sizeof where_ - 1;
}

void FolderWalk::go_up()
{
    std::size_t last = where_length_;
    while (last > 0 && where_[last - 1] != '/')
        --last;
    where_length_ = last > 1 ? last - 1 : 1;
    where_[where_length_] = '\0';
}

WalkStep FolderWalk::walk(const char* path, Descriptor& folder)
{
    if (std::snprintf(pending_, path_room, "%s", path) >= static_cast<int>(path_room))
        return pass_over(file_, "the path is too long");
    next_ = 0;
    Descriptor current;
    struct stat status {};
    if (const WalkStep started = start_at_root(current, status); started.ended())
        return started;
    for (;;) {
        // The next name, taken off what is left.
        while (pending_[next_] == '/')
            ++next_;
        std::size_t length = 0;
        while (pending_[next_ + length] != '\0' && pending_[next_ + length] != '/')
            ++length;
        if (length == 0)
            break;
        char name[NAME_MAX + 1];
        if (length > NAME_MAX)
            return pass_over(file_, "a name in the path is too long");
        std::memcpy(name, pending_ + next_, length);
        name[length] = '\0';
        next_ += length;
        if (std::strcmp(name, ".") == 0)
            continue;
        if (const WalkStep stepped = step(current, status, name); stepped.ended())
            return stepped;
    }
    char why[512];
    if (untrusted(status, current.get(), user_, where_, why, sizeof why) != nullptr)
        return pass_over(file_, "%s", why);
    folder.reset(current.release());
    return WalkStep::onward();
}

WalkStep FolderWalk::step(Descriptor& current, struct stat& status, const char* name)
{
    char why[512];
    struct stat named {};
    if (fstatat(current.get(), name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        append(name);
        errno = error;
        if (error == ENOENT)
            return pass_over(file_, "there is no folder %s", where_);
        return failed(file_, where_);
    }
    // Passing through the folder: trusted, or sticky with what it names
    // owned by root or the user.
    const bool sticky_past = (status.st_mode & S_ISVTX) != 0 && (named.st_uid == 0 || named.st_uid == user_) &&
                             (status.st_uid == 0 || status.st_uid == user_);
    if (!sticky_past && untrusted(status, current.get(), user_, where_, why, sizeof why) != nullptr)
        return pass_over(file_, "%s", why);
    const bool up = std::strcmp(name, "..") == 0;
    if (!up && S_ISLNK(named.st_mode))
        return follow(current, status, name);
    if (!S_ISDIR(named.st_mode)) {
        append(name);
        return pass_over(file_, "%s is %s, not a folder", where_, type_name(named.st_mode));
    }
    Descriptor next(openat(current.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (up)
        go_up();
    else
        append(name);
    if (next.get() < 0 || fstat(next.get(), &opened) != 0)
        return failed(file_, where_);
    // Only its writers, root or the user, could have given the name to
    // another folder since the look: the one opened is the one checked.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return pass_over(file_, "%s changed while it was looked at", where_);
    current.reset(next.release());
    status = opened;
    return WalkStep::onward();
}

// The link's target, then what was left after the link, walked from the
// folder that holds the link, or from / for an absolute target.
WalkStep FolderWalk::follow(Descriptor& current, struct stat& status, const char* name)
{
    if (++links_ > link_limit)
        return pass_over(file_, "too many symbolic links");
    char target[path_room];
    const ssize_t got = readlinkat(current.get(), name, target, sizeof target);
    if (got < 0)
        return failed(file_, name);
    if (static_cast<std::size_t>(got) + 1 >= path_room)
        return pass_over(file_, "the path is too long");
    target[got] = '\0';
    char joined[path_room];
    if (std::snprintf(joined, path_room, "%s/%s", target, pending_ + next_) >= static_cast<int>(path_room))
        return pass_over(file_, "the path is too long");
    std::memcpy(pending_, joined, path_room);
    next_ = 0;
    if (target[0] == '/')
        return start_at_root(current, status);
    return WalkStep::onward();
}

// Reads to the end of the file, but never more than the limit and one byte,
// which is enough to see the file is too long (it grew since it was looked
// at); how much was read.
WalkStep read_bounded(const LookedAtFile& file, int fd, unsigned char* bytes, std::size_t& got)
{
    constexpr std::size_t room = firmware_file_limit + 1;
    got = 0;
    while (got < room) {
        const ssize_t read_now = read(fd, bytes + got, room - got);
        if (read_now == 0)
            break;
        if (read_now < 0) {
            if (errno == EINTR)
                continue;
            return failed(file, "reading it");
        }
        got += static_cast<std::size_t>(read_now);
    }
    if (got > firmware_file_limit)
        return pass_over(file, "it grew past 1 MiB as it was read");
    return WalkStep::onward();
}

bool absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

}  // namespace

FirmwareRead read_trusted_firmware(const char* folder, uid_t user, FirmwareImage& image)
{
    return read_trusted_file(folder, firmware_name, user, image, nullptr);
}

FirmwareRead read_trusted_file(const char* folder, const char* name, uid_t user, FirmwareImage& image,
                               FirmwareVerdict* verdict)
{
    const LookedAtFile looked_at{folder, name, verdict};
    if (!absolute(folder))
        return pass_over(looked_at, "not an absolute path");
    Descriptor directory;
    if (const WalkStep walked = FolderWalk(looked_at, user).walk(folder, directory); walked.ended())
        return walked.end();
    // Its type is known before it is opened: opening a device node may make
    // the device do something, and opening a FIFO for reading would wait for
    // a writer.
    struct stat named_status {};
    if (fstatat(directory.get(), name, &named_status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return pass_over(looked_at, "no such file");
        return failed(looked_at, name);
    }
    if (!S_ISREG(named_status.st_mode))
        return pass_over(looked_at, "it is %s, not a regular file", type_name(named_status.st_mode));
    // O_NONBLOCK and O_NOFOLLOW, and the same file found again through the
    // open descriptor: what is read is what was checked, should the name
    // have been given to a FIFO, a device or a link meanwhile.
    const Descriptor file(
        openat(directory.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0)
        return failed(looked_at, "opening it");
    struct stat file_status {};
    if (fstat(file.get(), &file_status) != 0)
        return failed(looked_at, "fstat");
    if (file_status.st_dev != named_status.st_dev || file_status.st_ino != named_status.st_ino ||
        !S_ISREG(file_status.st_mode))
        return pass_over(looked_at, "it changed between its look and its open");
    char why[512];
    if (untrusted(file_status, file.get(), user, "it", why, sizeof why) != nullptr)
        return pass_over(looked_at, "%s", why);
    if (file_status.st_size < 0 || static_cast<std::uint64_t>(file_status.st_size) > firmware_file_limit)
        return pass_over(looked_at, "%lld bytes, more than 1 MiB", static_cast<long long>(file_status.st_size));
    const Buffer bytes(firmware_file_limit + 1);
    if (bytes.get() == nullptr) {
        errno = ENOMEM;
        return failed(looked_at, "reading it");
    }
    std::size_t got = 0;
    if (const WalkStep read = read_bounded(looked_at, file.get(), bytes.get(), got); read.ended())
        return read.end();
    ImageHeader header;
    if (image_header_fault(bytes.get(), got, header, why, sizeof why) != nullptr)
        return pass_over(looked_at, "its header: %s", why);
    if (!image.assign(bytes.get(), header.size, header.load_address, header.boot_address)) {
        errno = ENOMEM;
        return failed(looked_at, "taking its image");
    }
    if (verdict != nullptr)
        verdict->file_size = got;
    diagnose("firmware %s/%s: taken: a %zu-byte file, an image of %zu bytes loaded at 0x%08x, booting at 0x%08x",
             folder, name, got, header.size, static_cast<unsigned>(header.load_address),
             static_cast<unsigned>(header.boot_address));
    return FirmwareRead::trusted;
}
