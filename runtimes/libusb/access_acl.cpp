// SPDX-License-Identifier: Apache-2.0
#include "access_acl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "descriptor.h"
#include <sys/xattr.h>
#include "little_endian.h"

namespace {

constexpr char attribute[] = "system.posix_acl_access";
constexpr std::uint32_t acl_version = 2;
constexpr std::size_t header_size = 4;
constexpr std::size_t entry_size = 8;
// The kernel's tags and its write permission.
constexpr unsigned tag_user_obj = 0x01;
constexpr unsigned tag_user = 0x02;
constexpr unsigned tag_group_obj = 0x04;
constexpr unsigned tag_group = 0x08;
constexpr unsigned tag_other = 0x20;
// The entries every valid ACL holds, as the mode's three classes.
constexpr unsigned mode_tags = tag_user_obj | tag_group_obj | tag_other;
constexpr unsigned permission_write = 0x02;
// Room for an ACL of as many entries as any file system keeps (XFS's 25 in
// v4, ext4's by its block, a few hundred at most).
constexpr std::size_t attribute_room = header_size + entry_size * 1024;

std::uint16_t get_le16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

AclRead read_through(int fd, const char* proc_path, AccessAcl& acl)
{
    unsigned char bytes[attribute_room];
    const ssize_t got = proc_path == nullptr ? fgetxattr(fd, attribute, bytes, sizeof bytes)
                                             : getxattr(proc_path, attribute, bytes, sizeof bytes);
    if (got < 0) {
        // No ACL, or a file system without them: the mode is the whole truth.
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return AclRead::none;
        return errno == ERANGE ? AclRead::malformed : AclRead::failed;
    }
    return parse_access_acl(bytes, static_cast<std::size_t>(got), acl);
}

}  // namespace

AclRead parse_access_acl(const unsigned char* bytes, std::size_t size, AccessAcl& acl)
{
    acl.count = 0;
    if (size < header_size || (size - header_size) % entry_size != 0 || get_le32(bytes) != acl_version)
        return AclRead::malformed;
    unsigned seen = 0;
    for (std::size_t at = header_size; at < size; at += entry_size) {
        const unsigned tag = get_le16(bytes + at);
        const unsigned permission = get_le16(bytes + at + 2);
        if (tag == tag_user_obj || tag == tag_group_obj || tag == tag_other)
            seen |= tag;
        if ((permission & permission_write) == 0)
            continue;
        AclEntry entry;
        entry.id = get_le32(bytes + at + 4);
        if (tag == tag_user)
            entry.writer = AclWriter::named_user;
        else if (tag == tag_group_obj)
            entry.writer = AclWriter::owning_group;
        else if (tag == tag_group)
            entry.writer = AclWriter::named_group;
        else
            continue;
        if (acl.count == acl_writers_room)
            return AclRead::malformed;
        acl.writers[acl.count++] = entry;
    }
    if (seen != mode_tags) {
        acl.count = 0;
        return AclRead::malformed;
    }
    return AclRead::read;
}

AclRead read_access_acl(int fd, bool path_only, AccessAcl& acl)
{
    acl.count = 0;
    if (!path_only)
        return read_through(fd, nullptr, acl);
    // A descriptor opened with O_PATH reads no attribute: the folder itself,
    // reopened through it, does (no name is looked up again).
    const Descriptor readable(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (readable.get() >= 0)
        return read_through(readable.get(), nullptr, acl);
    if (errno != EACCES)
        return AclRead::failed;
    char proc_path[32];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    return read_through(-1, proc_path, acl);
}
