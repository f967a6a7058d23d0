// SPDX-License-Identifier: Apache-2.0
// Runs a program and writes the peak of its resident memory, in KiB, to a
// file; exits with the program's exit status.
//
// Usage: peak_rss RESULT-FILE PROGRAM [ARGUMENT...]
//
// The peak that wait4() reports for a child includes the memory of the
// process that started it, since it is kept across exec. The program's own
// peak (VmHWM) is read instead at the moment it exits, under ptrace.
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long peak_kib_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss RESULT-FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("peak_rss: fork");
        return 2;
    }
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[2], argv + 2);
        std::perror("peak_rss: exec");
        _exit(127);
    }

    int status = 0;
    waitpid(child, &status, 0);  // stopped at exec
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    long peak = -1;
    for (;;) {
        if (waitpid(child, &status, 0) < 0) {
            std::perror("peak_rss: waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        long forwarded = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak = peak_kib_of(child);
        else if (WIFSTOPPED(status))
            forwarded = WSTOPSIG(status);
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(forwarded));
    }

    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        std::perror("peak_rss: result file");
        return 2;
    }
    std::fprintf(result, "%ld\n", peak);
    std::fclose(result);
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WEXITSTATUS(status);
}
