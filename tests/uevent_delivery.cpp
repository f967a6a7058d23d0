// SPDX-License-Identifier: Apache-2.0
// Preloaded into a test driver that hosts an emulated USB bus (never into
// the program under test): umockdev's uevent delivery made as forgiving as
// the kernel's.
//
// umockdev 0.17 sends each uevent to every program's event socket in the
// testbed, one after another, with a connect and then a sendmsg, and aborts
// the whole driver when the sendmsg fails. Two failures there are normal
// life on a bus: a program that closed its socket since the connect (one
// that ends, or a test kills, while a device's leaving is still being
// announced: "Connection refused"), and a program
// that reads its events slower than they come ("Resource temporarily
// unavailable"). Its connect aborts the driver too when the socket's name
// has gone since it listed the names: a program starting on the testbed
// removes a stale socket of the same name before it binds its own. The
// kernel's broadcast of a uevent fails for none of them: a closed or
// replaced socket gets nothing, and a full one drops the message. So here
// none does: the message counts as delivered to no one.
//
// Each such drop is counted, for the test of this library itself.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace {

using SendMessage = ssize_t (*)(int, const msghdr*, int);
using Connect = int (*)(int, const sockaddr*, socklen_t);

std::atomic<unsigned> dropped_for_closed{0};
std::atomic<unsigned> dropped_for_full{0};
std::atomic<unsigned> dropped_for_gone{0};

// Sockets "connected" to a name that had gone: what is sent on them goes to
// no one.
std::mutex nowhere_lock;
std::set<int> connected_nowhere;

template <typename Function>
Function next_function(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// umockdev's event sockets, and nothing else the driver has, are local
// datagram sockets.
bool is_local_datagram_socket(int fd)
{
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
        return false;
    length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return false;
    return domain == AF_UNIX && type == SOCK_DGRAM;
}

ssize_t whole_message(const msghdr* message)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < message->msg_iovlen; ++i)
        total += message->msg_iov[i].iov_len;
    return static_cast<ssize_t>(total);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int connect(int fd, const sockaddr* address, socklen_t length)
{
    static const Connect next = next_function<Connect>("connect");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int connected = next(fd, address, length);
    if (connected == 0 || errno != ENOENT || !is_local_datagram_socket(fd))
        return connected;
    const std::lock_guard<std::mutex> hold(nowhere_lock);
    connected_nowhere.insert(fd);
    return 0;
}

__attribute__((visibility("default"))) ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    static const SendMessage next = next_function<SendMessage>("sendmsg");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    {
        const std::lock_guard<std::mutex> hold(nowhere_lock);
        if (connected_nowhere.erase(fd) > 0) {
            dropped_for_gone.fetch_add(1);
            return whole_message(message);
        }
    }
    const ssize_t sent = next(fd, message, flags);
    if (sent >= 0)
        return sent;
    const int failure = errno;
    const bool closed = failure == ECONNREFUSED;
    const bool full = failure == EAGAIN || failure == EWOULDBLOCK;
    if ((!closed && !full) || !is_local_datagram_socket(fd)) {
        errno = failure;
        return sent;
    }
    (closed ? dropped_for_closed : dropped_for_full).fetch_add(1);
    return whole_message(message);
}

// How many messages went to no one: to a socket closed since the connect,
// to one whose queue was full, or to a name gone before the connect.
__attribute__((visibility("default"))) unsigned uevent_delivery_dropped_for_closed()
{
    return dropped_for_closed.load();
}

__attribute__((visibility("default"))) unsigned uevent_delivery_dropped_for_gone()
{
    return dropped_for_gone.load();
}

__attribute__((visibility("default"))) unsigned uevent_delivery_dropped_for_full()
{
    return dropped_for_full.load();
}
}
