// SPDX-License-Identifier: Apache-2.0
#include "record_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"

namespace {

constexpr char folder_name[] = "sensor-tilt";

// The folder name in parent, the user's own (users_own), made where missing,
// mode 0700; -1 where it cannot be had. A symbolic link at the name is
// followed only where the user owns it, to a folder of the user's own: a
// link another user owns, or one to another's folder, makes nothing and is
// written nowhere.
int own_folder_in(int parent, const char* name, uid_t user)
{
    struct stat named {};
    if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) ||
            fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
    }
    const bool link = S_ISLNK(named.st_mode);
    if (link && named.st_uid != user)
        return -1;
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
    struct stat status {};
    if (folder >= 0 && (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || !users_own(status, user))) {
        close(folder);
        return -1;
    }
    return folder;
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
    Descriptor folder(open(entry->pw_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (folder.get() < 0 || fstat(folder.get(), &status) != 0 || !users_own(status, user))
        return -1;
    const char* const path[] = {".local", "state", folder_name};
    for (const char* name : path) {
        folder.reset(own_folder_in(folder.get(), name, user));
        if (folder.get() < 0)
            return -1;
    }
    return folder.release();
}
