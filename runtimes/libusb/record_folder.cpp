// SPDX-License-Identifier: Apache-2.0
#include "record_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "descriptor.h"

namespace {

// The folder, where it is the user's own; -1 otherwise, closed.
int users_folder(int folder, uid_t user)
{
    struct stat status {};
    if (folder >= 0 && (fstat(folder, &status) != 0 || !users_own(status, user))) {
        close(folder);
        return -1;
    }
    return folder;
}

// The folder name in parent, made where missing. A link another user owns
// is not followed: it would let them choose where this user writes.
int own_folder_in(int parent, const char* name, uid_t user)
{
    struct stat named {};
    if ((mkdirat(parent, name, 0700) != 0 && errno != EEXIST) ||
        fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const bool link = S_ISLNK(named.st_mode);
    if (link && named.st_uid != user)
        return -1;
    return users_folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)), user);
}

}  // namespace

bool users_own(const struct stat& status, uid_t user)
{
    return status.st_uid == user && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int open_record_folder(uid_t user)
{
    const struct passwd* entry = getpwuid(user);
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
        return -1;
    Descriptor folder(users_folder(open(entry->pw_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC), user));
    for (const char* name : {".local", "state", "sensor-tilt"}) {
        if (folder.get() < 0)
            return -1;
        folder.reset(own_folder_in(folder.get(), name, user));
    }
    return folder.release();
}
