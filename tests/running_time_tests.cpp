// SPDX-License-Identifier: Apache-2.0
// The running time's count of a slice: what it really took, unless it took
// so much longer than it was given that only a stop of the program explains
// it.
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
    return check::summary();
}
