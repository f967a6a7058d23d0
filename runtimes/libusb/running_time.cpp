// SPDX-License-Identifier: Apache-2.0
#include "running_time.h"

#include <signal.h>

#include <cstdint>

namespace {

volatile sig_atomic_t continues = 0;
struct sigaction program_action {};
int watchers = 0;

void on_continue(int number, siginfo_t* info, void* context)
{
    // Only a change of the count is looked at: it wraps rather than overflow.
    continues = static_cast<sig_atomic_t>(continues < SIG_ATOMIC_MAX ? continues + 1 : 0);
    // The program's own handler, if it has one, still runs.
    if ((program_action.sa_flags & SA_SIGINFO) != 0)
        program_action.sa_sigaction(number, info, context);
    else if (program_action.sa_handler != SIG_DFL && program_action.sa_handler != SIG_IGN)
        program_action.sa_handler(number);
}

}  // namespace

unsigned long continues_seen()
{
    return static_cast<unsigned long>(continues);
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
    sigaction(SIGCONT, &program_action, nullptr);
}
