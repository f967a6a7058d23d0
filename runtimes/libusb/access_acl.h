// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_ACCESS_ACL_H
#define SENSOR_TILT_LIBUSB_ACCESS_ACL_H

#include <cstddef>
#include <cstdint>

// A file's or folder's access ACL: where it has one, the mode's group bits
// are its mask, and a named user or group with write shows only as group
// write. Read from the system.posix_acl_access attribute, whose layout is the
// kernel's ABI (linux/posix_acl_xattr.h): a little-endian u32 version, 2,
// then entries of a u16 tag, a u16 permission and a u32 id, little-endian.
// Parsed here, not by libacl, for the few lines this takes: no library to
// load at each start, nor a dependency for every architecture's build.

// Who may write through the mode's group bits: the owning group, a named
// user or group of the ACL's, or anyone, where the ACL cannot be read or is
// not one of the kernel's (the owner, owning group and other entries among
// its own), or longer than can be read.
enum class AclWriter { owning_group, named_user, named_group, unknown };

struct AclEntry {
    AclWriter writer = AclWriter::unknown;
    std::uint32_t id = 0;  // the named user's or group's
};

// The most entries kept: an ACL of more that give write is unknown.
constexpr std::size_t acl_writers_room = 64;

struct GroupWriters {
    AclEntry writers[acl_writers_room];
    std::size_t count = 0;
};

// The entries of the attribute's bytes that give write: to a named user, to
// the owning group, to a named group (mask, owner and others are the
// mode's); one unknown writer where the bytes are no ACL of the kernel's.
GroupWriters parse_access_acl(const unsigned char* bytes, std::size_t size);

// Who the group bits of the mode of what the descriptor is open on let
// write: without an access ACL, the owning group alone. Read through the
// descriptor, or, for one opened with O_PATH, through /proc/self/fd (the
// file itself, whatever its name has become; a folder only searchable
// reads so too).
GroupWriters read_group_writers(int fd);

#endif
