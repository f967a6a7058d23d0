// SPDX-License-Identifier: Apache-2.0
// The tilt command's tag: its own, never the 0 or 1 of older programs'
// commands, and another at each run, so that a reply an earlier run read
// too late is never taken for this one's.
#include <time.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "motor_commands.h"

int main()
{
    std::uint32_t previous = fresh_command_tag();
    int repeats = 0;
    for (int i = 0; i < 200; ++i) {
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
        const std::uint32_t tag = fresh_command_tag();
        check::record(tag > 1, "tag " + std::to_string(tag) + " is one older programs used");
        if (tag == previous)
            ++repeats;
        previous = tag;
    }
    check::record(repeats == 0, "a tag drawn again a tenth of a millisecond later was the same " +
                                    std::to_string(repeats) + " times in 200");
    return check::summary();
}
