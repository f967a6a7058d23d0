// SPDX-License-Identifier: Apache-2.0
#include "running_time.h"

#include <signal.h>

#include <atomic>
#include <cstdint>

namespace {

// libusb's event thread starts with no signal blocked, so the handler may
// run on it while the runtime's thread reads the count.
std::atomic<unsigned long> continues{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free, "a signal handler may touch only a lock-free atomic");
struct sigaction program_action {};
int watchers = 0;

void on_continue(int number, siginfo_t* info, void* context)
{
    // Only a change of the count is looked at: it wraps, as unsigned
    // arithmetic does.
    continues.fetch_add(1, std::memory_order_relaxed);
    // The program's own handler, if it has one, still runs.
    if ((program_action.sa_flags & SA_SIGINFO) != 0)
        program_action.sa_sigaction(number, info, context);
    else if (program_action.sa_handler != SIG_DFL && program_action.sa_handler != SIG_IGN)
        program_action.sa_handler(number);
}

}  // namespace

unsigned long continues_seen()
{
    return continues.load(std::memory_order_relaxed);
}

void watch_for_stops()
{
    if (watchers++ > 0)
        return;
    // Zeroed, its mask is the empty set.
    struct sigaction action {};
    action.sa_sigaction = on_continue;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGCONT, &action, &program_action);
}

void stop_watching_for_stops()
{
    if (watchers == 0 || --watchers > 0)
        return;
    // A handler the program installed meanwhile is the program's choice,
    // and stays.
    struct sigaction installed {};
    if (sigaction(SIGCONT, nullptr, &installed) != 0)
        return;
    if ((installed.sa_flags & SA_SIGINFO) != 0 && installed.sa_sigaction == on_continue)
        sigaction(SIGCONT, &program_action, nullptr);
}
