// SPDX-License-Identifier: Apache-2.0
// Seen from Linux, a Windows program's exit status keeps only its low byte.
// This runs a program with our standard handles and writes its full 32-bit
// exit status, in signed decimal, to a file.
//
// Usage: exit_status_reporter STATUS-FILE PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Quotes one argument the way the C runtime's command-line parser reads it.
std::string quoted(const std::string& argument)
{
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: exit_status_reporter STATUS-FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::string command_line = quoted(argv[2]);
    for (int i = 3; i < argc; ++i)
        command_line += " " + quoted(argv[i]);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[2], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const DWORD error = GetLastError();
        char reason[512] = "";
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      reason, sizeof reason, nullptr);
        while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r'))
            reason[--length] = '\0';
        std::fprintf(stderr, "exit_status_reporter: cannot start %s: error %lu: %s\n", argv[2], error, reason);
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "exit_status_reporter: cannot write %s\n", argv[1]);
        return 2;
    }
    std::fprintf(out, "%ld\n", static_cast<long>(static_cast<LONG>(status)));
    std::fclose(out);
    return 0;
}
