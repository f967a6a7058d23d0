// SPDX-License-Identifier: Apache-2.0
#include "access_acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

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

GroupWriters only(AclWriter writer)
{
    GroupWriters writers;
    writers.writers[0] = AclEntry{writer, 0};
    writers.count = 1;
    return writers;
}

}  // namespace

GroupWriters parse_access_acl(const unsigned char* bytes, std::size_t size)
{
    if (size < header_size || (size - header_size) % entry_size != 0 || get_le32(bytes) != acl_version)
        return only(AclWriter::unknown);
    GroupWriters writers;
    unsigned seen = 0;
    for (std::size_t at = header_size; at < size; at += entry_size) {
        const unsigned tag = get_le16(bytes + at);
        const unsigned permission = get_le16(bytes + at + 2);
        if (tag == tag_user_obj || tag == tag_group_obj || tag == tag_other)
            seen |= tag;
        if ((permission & permission_write) == 0)
            continue;
        AclEntry entry{AclWriter::owning_group, get_le32(bytes + at + 4)};
        if (tag == tag_user)
            entry.writer = AclWriter::named_user;
        else if (tag == tag_group)
            entry.writer = AclWriter::named_group;
        else if (tag != tag_group_obj)
            continue;
        if (writers.count == acl_writers_room)
            return only(AclWriter::unknown);
        writers.writers[writers.count++] = entry;
    }
    return seen == mode_tags ? writers : only(AclWriter::unknown);
}

GroupWriters read_group_writers(int fd)
{
    unsigned char bytes[attribute_room];
    ssize_t got = fgetxattr(fd, attribute, bytes, sizeof bytes);
    if (got < 0 && errno == EBADF) {
        // An O_PATH descriptor reads no attribute; its link in /proc names
        // the same file, looked up by no name.
        char proc_path[32];
        std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
        got = getxattr(proc_path, attribute, bytes, sizeof bytes);
    }
    if (got >= 0)
        return parse_access_acl(bytes, static_cast<std::size_t>(got));
    // No ACL, or a file system without them: the mode is the whole truth.
    return only(errno == ENODATA || errno == EOPNOTSUPP ? AclWriter::owning_group : AclWriter::unknown);
}
