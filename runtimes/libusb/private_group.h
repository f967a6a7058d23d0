// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_PRIVATE_GROUP_H
#define SENSOR_TILT_LIBUSB_PRIVATE_GROUP_H

#include <sys/types.h>

#include <cstddef>

// Whether the group is its owner's private group, as Debian's OpenSSH
// judges a group that may write a file of the owner's, by what can be asked
// of the owner and the group alone: it carries the owner's name, it is the
// owner's primary group, and its list of members names no one else. No user
// is enumerated (with LDAP or SSSD, enumeration is off, and where on it is
// unbounded). Gives nullptr for a private group, or what makes it none. Only
// a file or folder that a group may write costs these look-ups.
const char* not_private_group(uid_t owner, gid_t group, char* why, std::size_t room);

#endif
