// SPDX-License-Identifier: Apache-2.0
#include "console.h"

#include <csignal>
#include <cstdio>

void keep_running_when_output_fails()
{
#if !defined(_WIN32)
    std::signal(SIGPIPE, SIG_IGN);
    // A file that reaches the limit of its size (ulimit -f) raises SIGXFSZ
    // at the write, as a pipe whose reader has gone raises SIGPIPE.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}
