// SPDX-License-Identifier: Apache-2.0
// The running time's count: every interval from the last count, the work
// between slices included, as long as it really took, however late a
// throttled machine makes it, unless a SIGCONT came within it: only then
// was the program stopped, and the interval counts as its slice.
#include <signal.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "running_time.h"

int main()
{
    const struct {
        const char* what;
        std::int64_t took_ms;
        long slice_ms;
        bool continued;
        std::int64_t counted_ms;
    } cases[] = {
        {"a slice that took what it was given", 20, 20, false, 20},
        {"a slice cut short by an event", 3, 20, false, 3},
        {"a slice late by scheduling (a busy machine, a sanitizer)", 60, 20, false, 60},
        {"a slice held back for most of a quota's period of a second", 960, 20, false, 960},
        {"a slice held back for seconds, with no stop", 6000, 10, false, 6000},
        {"a slice across a stop of seconds", 6000, 10, true, 10},
        {"a slice that held a SIGCONT but took no longer than itself", 7, 10, true, 7},
    };
    for (const auto& c : cases) {
        const std::int64_t counted = counted_ms(c.took_ms, c.slice_ms, c.continued);
        check::record(counted == c.counted_ms, std::string(c.what) + ": counted " + std::to_string(counted) +
                                                   " ms, expected " + std::to_string(c.counted_ms));
    }

    // One run, count by count: each interval runs from the end of the one
    // before, so what the program does between its slices counts too.
    const struct {
        const char* what;
        std::int64_t now_ms;
        long slice_ms;
        unsigned long continues;
        std::int64_t counted_ms;
        std::int64_t elapsed_ms;
    } run[] = {
        {"a slice after 15 ms of work since the start (an open, a submit)", 1000 + 15 + 20, 20, 0, 35, 35},
        {"a slice after 40 ms of listing the bus", 1035 + 40 + 10, 10, 0, 50, 85},
        {"an interval held back by a quota", 1085 + 900, 20, 0, 900, 985},
        {"a stop of seconds, with its SIGCONT", 1985 + 6000, 10, 1, 10, 995},
        {"the interval after a stop: counted from its end, not from before it", 7985 + 10, 10, 1, 10, 1005},
        {"a late interval after it, with no SIGCONT of its own", 7995 + 300, 10, 1, 300, 1305},
    };
    RunningCount count(1000, 0);
    for (const auto& step : run) {
        const std::int64_t counted = count.count(step.now_ms, step.slice_ms, step.continues);
        check::record(counted == step.counted_ms && count.elapsed_ms() == step.elapsed_ms,
                      std::string(step.what) + ": counted " + std::to_string(counted) + " ms, in all " +
                          std::to_string(count.elapsed_ms()) + " ms; expected " + std::to_string(step.counted_ms) +
                          " ms, in all " + std::to_string(step.elapsed_ms) + " ms");
    }

    // The SIGCONTs are seen while the runtime watches for them, and a
    // handler of the program's own still runs.
    static volatile sig_atomic_t program_saw = 0;
    signal(SIGCONT, [](int) { program_saw = program_saw + 1; });
    const unsigned long before = continues_seen();
    watch_for_stops();
    raise(SIGCONT);
    const unsigned long watched = continues_seen();
    stop_watching_for_stops();
    raise(SIGCONT);
    check::record(watched == before + 1, "a SIGCONT while watched is seen");
    check::record(continues_seen() == watched, "a SIGCONT once the watch is over is not");
    check::record(program_saw == 2, "the program's own handler ran for both SIGCONTs: " +
                                        std::to_string(static_cast<int>(program_saw)));

    // A handler the program installs while the runtime watches is the
    // program's from then on: the end of the watch leaves it in place, and
    // puts back the one from before only where the runtime's is still there.
    static volatile sig_atomic_t later_saw = 0;
    const auto later = [](int) { later_saw = later_saw + 1; };
    watch_for_stops();
    signal(SIGCONT, later);
    stop_watching_for_stops();
    struct sigaction installed {};
    sigaction(SIGCONT, nullptr, &installed);
    check::record((installed.sa_flags & SA_SIGINFO) == 0 && installed.sa_handler == +later,
                  "a handler installed during the watch survives its end");
    raise(SIGCONT);
    check::record(later_saw == 1, "the handler installed during the watch still runs after it: " +
                                      std::to_string(static_cast<int>(later_saw)));
    return check::summary();
}
