// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_ACCESS_ACL_H
#define SENSOR_TILT_LIBUSB_ACCESS_ACL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// A file's or folder's access ACL: where it has one, the mode's group bits
// are its mask, and a named user or group with write shows only as group
// write. Read from the system.posix_acl_access attribute, whose layout is the
// kernel's ABI (linux/posix_acl_xattr.h): a little-endian u32 version, 2,
// then entries of a u16 tag, a u16 permission and a u32 id, little-endian.
// Parsed here, not by libacl, for the few lines this takes: no library to
// load at each start, nor a dependency for every architecture's build.

// Who the entry gives write to, beyond the owner and the mode's others.
enum class AclWriter { none, named_user, owning_group, named_group };

struct AclEntry {
    AclWriter writer = AclWriter::none;
    std::uint32_t id = 0;  // the named user's or group's
};

enum class AclRead {
    none,       // no access ACL: the mode says it all
    read,       // the entries that give write are in the list
    malformed,  // not an ACL of the kernel's (the owner, owning group and other
                // entries among its own), or longer than can be read
    failed,     // it could not be read (errno says why)
};

// The most entries kept: an ACL of more that give write is malformed.
constexpr std::size_t acl_writers_room = 64;

struct AccessAcl {
    AclEntry writers[acl_writers_room];
    std::size_t count = 0;
};

// The entries of the attribute's bytes that give write: to a named user, to
// the owning group, to a named group (mask, owner and others are the
// mode's).
AclRead parse_access_acl(const unsigned char* bytes, std::size_t size, AccessAcl& acl);

// The access ACL of what the descriptor is open on, read through it; a
// descriptor opened with O_PATH (path_only) is reopened for reading first,
// or, where it may not be read (a folder only searchable), its ACL is read
// through /proc/self/fd.
AclRead read_access_acl(int fd, bool path_only, AccessAcl& acl);

#endif
