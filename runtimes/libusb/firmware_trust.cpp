// SPDX-License-Identifier: Apache-2.0
#include "firmware_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "access_acl.h"
#include "descriptor.h"
#include "diagnostics.h"
#include "private_group.h"

namespace {

// As the kernel bounds the links it follows in one path.
constexpr int link_limit = 40;
constexpr std::size_t path_room = 4096;

bool ours(uid_t owner, uid_t user)
{
    return owner == 0 || owner == user;
}

// As ssh and sudo judge their files: ours or root's, and no one else may
// change it; a group may write it only where it is the owner's private
// group, and an ACL lets no one else write it. Gives nullptr where it may
// be trusted, or why not, written for the named file or folder, open on fd.
const char* untrusted(const struct stat& status, int fd, uid_t user, const char* name, char* why, std::size_t room)
{
    const unsigned mode = status.st_mode & 07777;
    char reason[256];
    if (!ours(status.st_uid, user)) {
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
    if ((status.st_mode & S_IWGRP) == 0)
        return nullptr;
    const GroupWriters writers = read_group_writers(fd);
    for (std::size_t i = 0; i < writers.count; ++i) {
        const AclEntry& entry = writers.writers[i];
        switch (entry.writer) {
        case AclWriter::unknown:
            format_text(why, room, "the ACL of %s cannot be read", name);
            return why;
        case AclWriter::named_user:
            if (!ours(entry.id, status.st_uid)) {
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

// The real path of the folder open on fd, as the kernel keeps it through
// links and "..", and the name in it where given: for a reason only.
const char* path_in(int folder, const char* name, char* text, std::size_t room)
{
    text[0] = '\0';
    if (!formatting_texts())
        return text;
    const int error = errno;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t got = readlink(link, text, room - 1);
    const std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    text[length] = '\0';
    if (name != nullptr)
        std::snprintf(text + length, room - length, "%s%s", length > 1 ? "/" : "", name);
    errno = error;
    return text;
}

// Opens the file the path names for reading, as read_trusted_file says: each
// name is looked at through a descriptor of its own (O_PATH, O_NOFOLLOW),
// which is what its check, a link's target or the file's open then use.
FirmwareRead open_trusted(const LookedAtFile& file, uid_t user, Descriptor& opened, struct stat& status)
{
    char pending[path_room];  // the path to walk, from `next` on
    if (std::snprintf(pending, sizeof pending, "%s", file.path) >= static_cast<int>(sizeof pending))
        return pass_over(file, "the path is too long");
    std::size_t next = 0;
    int links = 0;
    char where[path_room];
    char why[512];
    Descriptor folder;
    struct stat folder_status {};
    const auto folder_fault = [&] {
        return untrusted(folder_status, folder.get(), user, path_in(folder.get(), nullptr, where, sizeof where), why,
                         sizeof why);
    };
    Descriptor named;
    struct stat named_status {};
    const char* name = nullptr;
    for (;;) {
        if (folder.get() < 0) {  // the start, or a link's absolute target
            folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0 || fstat(folder.get(), &folder_status) != 0)
                return failed(file, "/");
        }
        next += std::strspn(pending + next, "/");
        char* const word = pending + next;
        const std::size_t length = std::strcspn(word, "/");
        if (length == 0)
            return pass_over(file, "it names a folder, not a file");
        next += length + std::strspn(word + length, "/");
        const bool last = pending[next] == '\0';
        word[length] = '\0';
        name = word;
        // A folder is checked before anything is looked up in it; but one
        // with the sticky bit, as /tmp, that the path passes through keeps
        // others only from renaming or removing what they do not own, so it
        // is trusted where what it names is root's or the user's.
        const bool sticky = !last && (folder_status.st_mode & S_ISVTX) != 0 && ours(folder_status.st_uid, user);
        if (!sticky && folder_fault() != nullptr)
            return pass_over(file, "%s", why);
        named.reset(openat(folder.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (named.get() < 0 || fstat(named.get(), &named_status) != 0) {
            if (errno == ENOENT && last)
                return pass_over(file, "no such file");
            if (errno == ENOENT)
                return pass_over(file, "there is no folder %s", path_in(folder.get(), name, where, sizeof where));
            return failed(file, last ? name : path_in(folder.get(), name, where, sizeof where));
        }
        if (sticky && !ours(named_status.st_uid, user) && folder_fault() != nullptr)
            return pass_over(file, "%s", why);
        if (last)
            break;
        if (S_ISLNK(named_status.st_mode)) {
            // Its target, then what was left after it, walked from the
            // folder that holds the link, or from / for an absolute target.
            if (++links > link_limit)
                return pass_over(file, "too many symbolic links");
            char target[path_room];
            const ssize_t got = readlinkat(named.get(), "", target, sizeof target);
            if (got < 0)
                return failed(file, name);
            if (static_cast<std::size_t>(got) + 1 >= sizeof target)
                return pass_over(file, "the path is too long");
            target[got] = '\0';
            char joined[path_room];
            if (std::snprintf(joined, sizeof joined, "%s/%s", target, pending + next) >= static_cast<int>(sizeof joined))
                return pass_over(file, "the path is too long");
            std::memcpy(pending, joined, sizeof pending);
            next = 0;
            if (target[0] == '/')
                folder.reset(-1);
            continue;
        }
        if (!S_ISDIR(named_status.st_mode))
            return pass_over(file, "%s is %s, not a folder", path_in(folder.get(), name, where, sizeof where),
                             type_name(named_status.st_mode));
        folder.reset(named.release());
        folder_status = named_status;
    }
    // The last name: the file, never a link. Opening a device node may make
    // the device do something, and opening a FIFO for reading would wait for
    // a writer.
    if (!S_ISREG(named_status.st_mode))
        return pass_over(file, "it is %s, not a regular file", type_name(named_status.st_mode));
    // Should the name have been given to a FIFO, a device or a link since its
    // look, O_NONBLOCK and O_NOFOLLOW hold, and the file is not the one
    // looked at.
    opened.reset(openat(folder.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0)
        return failed(file, "opening it");
    if (fstat(opened.get(), &status) != 0)
        return failed(file, "fstat");
    if (status.st_dev != named_status.st_dev || status.st_ino != named_status.st_ino)
        return pass_over(file, "it changed between its look and its open");
    if (untrusted(status, opened.get(), user, "it", why, sizeof why) != nullptr)
        return pass_over(file, "%s", why);
    return FirmwareRead::trusted;
}

}  // namespace

FirmwareRead read_trusted_file(const char* path, uid_t user, FirmwareImage& image, FirmwareVerdict* verdict)
{
    const LookedAtFile looked_at{path, verdict};
    if (path[0] != '/')
        return pass_over(looked_at, "not an absolute path");
    Descriptor file;
    struct stat status {};
    if (const FirmwareRead opened = open_trusted(looked_at, user, file, status); opened != FirmwareRead::trusted)
        return opened;
    if (static_cast<std::uint64_t>(status.st_size) > firmware_file_limit)
        return pass_over(looked_at, "%lld bytes, more than 1 MiB", static_cast<long long>(status.st_size));
    // To the end of the file, but never more than the limit and one byte,
    // which is enough to see the file grew past it since its look.
    constexpr std::size_t room = firmware_file_limit + 1;
    const std::unique_ptr<unsigned char, void (*)(void*)> bytes(static_cast<unsigned char*>(std::malloc(room)),
                                                               std::free);
    if (bytes == nullptr) {
        errno = ENOMEM;
        return failed(looked_at, "reading it");
    }
    const ssize_t came = read_up_to(file.get(), bytes.get(), room);
    if (came < 0)
        return failed(looked_at, "reading it");
    const auto got = static_cast<std::size_t>(came);
    if (got > firmware_file_limit)
        return pass_over(looked_at, "it grew past 1 MiB as it was read");
    char why[512];
    ImageHeader header;
    if (image_header_fault(bytes.get(), got, header, why, sizeof why) != nullptr)
        return pass_over(looked_at, "its header: %s", why);
    if (!image.assign(bytes.get(), header)) {
        errno = ENOMEM;
        return failed(looked_at, "taking its image");
    }
    if (verdict != nullptr)
        verdict->file_size = got;
    return take(looked_at, "a %zu-byte file, an image of %zu bytes loaded at 0x%08x, booting at 0x%08x", got,
                header.size, static_cast<unsigned>(header.load_address), static_cast<unsigned>(header.boot_address));
}

FirmwareRead read_trusted_firmware(const char* folder, uid_t user, FirmwareImage& image)
{
    // A folder too long for the room is cut, and then too long for the walk;
    // an empty or relative one is refused as it is, not made absolute.
    char path[path_room + sizeof firmware_name];
    std::snprintf(path, sizeof path, "%s/%s", folder, firmware_name);
    return read_trusted_file(folder[0] == '/' ? path : folder, user, image, nullptr);
}
