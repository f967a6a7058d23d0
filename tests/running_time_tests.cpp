// SPDX-License-Identifier: Apache-2.0
// The running time's count: every interval from the last count, the work
// between slices included, as long as it really took, unless it took so
// much longer than its slice that only a stop of the program explains it.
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
        std::int64_t counted_ms;
    } cases[] = {
        {"a slice that took what it was given", 20, 20, 20},
        {"a slice cut short by an event", 3, 20, 3},
        {"a slice late by scheduling (a busy machine, a sanitizer)", 60, 20, 60},
        {"a slice late by just the jitter allowed", 20 + stop_overrun_ms, 20, 20 + stop_overrun_ms},
        {"a slice late by more than any jitter: the program was stopped", 21 + stop_overrun_ms, 20, 20},
        {"a slice across a stop of seconds", 6000, 10, 10},
    };
    for (const auto& c : cases) {
        const std::int64_t counted = counted_ms(c.took_ms, c.slice_ms);
        check::record(counted == c.counted_ms, std::string(c.what) + ": counted " + std::to_string(counted) +
                                                   " ms, expected " + std::to_string(c.counted_ms));
    }

    // One run, count by count: each interval runs from the end of the one
    // before, so what the program does between its slices counts too.
    const struct {
        const char* what;
        std::int64_t now_ms;
        long slice_ms;
        std::int64_t counted_ms;
        std::int64_t elapsed_ms;
    } run[] = {
        {"a slice after 15 ms of work since the start (an open, a submit)", 1000 + 15 + 20, 20, 35, 35},
        {"a slice after 40 ms of listing the bus", 1035 + 40 + 10, 10, 50, 85},
        {"an interval late by just the jitter allowed, work and slice together", 1085 + 20 + stop_overrun_ms, 20,
         20 + stop_overrun_ms, 355},
        {"an interval longer than that: the program was stopped", 1355 + 21 + stop_overrun_ms, 20, 20, 375},
        {"a stop of seconds", 1626 + 6000, 10, 10, 385},
        {"the interval after a stop: counted from its end, not from before it", 7626 + 10, 10, 10, 395},
    };
    RunningCount count(1000);
    for (const auto& step : run) {
        const std::int64_t counted = count.count(step.now_ms, step.slice_ms);
        check::record(counted == step.counted_ms && count.elapsed_ms() == step.elapsed_ms,
                      std::string(step.what) + ": counted " + std::to_string(counted) + " ms, in all " +
                          std::to_string(count.elapsed_ms()) + " ms; expected " + std::to_string(step.counted_ms) +
                          " ms, in all " + std::to_string(step.elapsed_ms) + " ms");
    }
    return check::summary();
}
