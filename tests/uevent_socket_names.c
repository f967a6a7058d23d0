/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Preloaded, before umockdev's own library, into programs that the tests
 * start together on one emulated bus.
 *
 * umockdev 0.17 stands a Unix socket in for each program's uevent socket and
 * binds it to $UMOCKDEV_DIR/event<descriptor>; a later bind of the same name
 * unlinks the earlier socket and takes its place. Two instances of one
 * program get the same descriptor number, so the first stops seeing devices
 * leave and come back. Here each such socket is renamed, once bound, to
 * event<descriptor>.<pid>: a name of its own, which umockdev's testbed still
 * sends to (it sends each uevent to every event[0-9]*). A lock held across
 * the bind and the rename keeps another program's bind from unlinking the
 * socket in between.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int bind_function(int, const struct sockaddr*, socklen_t);

int bind(int fd, const struct sockaddr* address, socklen_t length)
{
    bind_function* next_bind = (bind_function*)dlsym(RTLD_NEXT, "bind");
    const char* root = getenv("UMOCKDEV_DIR");
    if (next_bind == NULL)
        return -1;
    if (root == NULL || address == NULL || address->sa_family != AF_NETLINK)
        return next_bind(fd, address, length);

    char lock_path[4096];
    char name[4096];
    char own_name[4096];
    snprintf(lock_path, sizeof lock_path, "%s/event-names.lock", root);
    snprintf(name, sizeof name, "%s/event%d", root, fd);
    snprintf(own_name, sizeof own_name, "%s/event%d.%ld", root, fd, (long)getpid());
    const int lock = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    const int bound = next_bind(fd, address, length);
    if (bound == 0)
        rename(name, own_name);
    if (lock >= 0)
        close(lock);
    return bound;
}
