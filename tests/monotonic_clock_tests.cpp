// SPDX-License-Identifier: Apache-2.0
// The runtime's deadlines count time the program spends stopped like any
// other: a deadline that passes while it is stopped has passed once it runs
// again, and the next look at the bus is the last.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "check.h"
#include "monotonic_clock.h"

namespace {

// Whether the process is stopped, as /proc/PID/stat's state says (T).
bool stopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's name, in parentheses that it may
    // itself contain.
    const std::string::size_type name_end = line.rfind(')');
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'T';
}

}  // namespace

int main()
{
    const std::int64_t before_ms = monotonic_ms();
    const std::int64_t deadline_ms = before_ms + 200;
    const pid_t self = getpid();
    const pid_t waker = fork();
    if (waker == 0) {
        // Stopped for 400 ms at least, as Ctrl-Z and fg would, by another
        // process: continued only once it is stopped (a slow machine may be
        // late to stop it), or after 10 s whatever its state.
        pause_ms(400);
        for (int tries = 0; tries < 200 && !stopped(self); ++tries)
            pause_ms(50);
        kill(self, SIGCONT);
        _exit(0);
    }
    check::record(waker > 0, "a process to continue this one");
    if (waker > 0) {
        raise(SIGSTOP);
        waitpid(waker, nullptr, 0);
    }
    const std::int64_t stopped_ms = monotonic_ms() - before_ms;
    check::record(stopped_ms >= 400, "the 400 ms stopped count on the clock: " + std::to_string(stopped_ms) + " ms");
    check::record(pause_before_look(deadline_ms), "a deadline of 200 ms has passed after a stop of 400 ms");
    check::record(!pause_before_look(monotonic_ms() + 5000), "a deadline 5 s away has not passed after one pause");
    return check::summary();
}
