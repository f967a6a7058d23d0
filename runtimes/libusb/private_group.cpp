// SPDX-License-Identifier: Apache-2.0
#include "private_group.h"

#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <cstring>

#include "diagnostics.h"

// The caller must read the returned pointer, not why: the buffer is filled only for reasons that
// carry a name, and the others are fixed texts.
const char* not_private_group(uid_t owner, gid_t group, char* why, std::size_t room)
{
    const struct passwd* user = getpwuid(owner);
    if (user == nullptr)
        return "its owner has no name";
    // getgrgid may reuse getpwuid's storage.
    char name[256];
    // snprintf gives the length it wanted, so a name of 256 characters or more is refused here.
    // Cut short, it could match another group's name.
    if (std::snprintf(name, sizeof name, "%s", user->pw_name) >= static_cast<int>(sizeof name))
        return "its owner's name is too long";
    const gid_t primary = user->pw_gid;
    const struct group* found = getgrgid(group);
    if (found == nullptr)
        return "the group has no name";
    if (std::strcmp(found->gr_name, name) != 0) {
        format_text(why, room, "the group %s does not carry its owner's name, %s", found->gr_name, name);
        return why;
    }
    if (primary != group) {
        format_text(why, room, "the group %s is not the primary group of its owner", name);
        return why;
    }
    // The list ends with a null pointer. An empty list passes, and so does one that names only the
    // owner.
    for (char* const* member = found->gr_mem; *member != nullptr; ++member)
        if (std::strcmp(*member, name) != 0) {
            format_text(why, room, "the group %s has another member, %s", name, *member);
            return why;
        }
    return nullptr;
}
