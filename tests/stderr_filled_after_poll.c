/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Preloaded into a program whose standard error is a pipe nobody reads, it
 * plays another writer on that pipe (libusb's event thread, another
 * process) that takes its room at the worst moment: each time a poll finds
 * standard error writable, the pipe is filled before the poll returns. A
 * write the program makes then, trusting the poll, waits for ever unless
 * it is one that never waits. What is a race on a real machine happens
 * here every time.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int poll_function(struct pollfd*, nfds_t, int);

/* Fills the pipe through the program's own description, non-blocking for
 * the while, its flags then put back as they were. */
static void fill_standard_error(void)
{
    struct stat error_file;
    if (fstat(STDERR_FILENO, &error_file) != 0 || !S_ISFIFO(error_file.st_mode))
        return;
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK) != 0)
        return;
    char filler[4096];
    memset(filler, 'x', sizeof filler);
    /* Whole pages, then single bytes for whatever a page no longer fits. */
    while (write(STDERR_FILENO, filler, sizeof filler) > 0) {
    }
    while (write(STDERR_FILENO, filler, 1) > 0) {
    }
    fcntl(STDERR_FILENO, F_SETFL, flags);
}

int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    poll_function* next_poll = (poll_function*)dlsym(RTLD_NEXT, "poll");
    if (next_poll == NULL) {
        errno = ENOSYS;
        return -1;
    }
    const int ready = next_poll(fds, count, timeout);
    if (ready > 0 && count == 1 && fds[0].fd == STDERR_FILENO && (fds[0].revents & POLLOUT) != 0) {
        const int saved_errno = errno;
        fill_standard_error();
        errno = saved_errno;
    }
    return ready;
}
