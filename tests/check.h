// SPDX-License-Identifier: Apache-2.0
// A minimal test harness: every check counts, every failure says what it saw.
#ifndef SENSOR_TILT_TESTS_CHECK_H
#define SENSOR_TILT_TESTS_CHECK_H

#include <cstdio>
#include <string>

namespace check {

inline int passed = 0;
inline int failed = 0;

inline void record(bool ok, const std::string& what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s\n", what.c_str());
    }
}

// Prints the closing line ctest users know and gives the exit status.
inline int summary()
{
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

// Shows bytes as a C string literal would, so blanks and line ends are visible.
inline std::string quoted(const std::string& bytes)
{
    std::string out = "\"";
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        char buffer[8];
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += {'\\', static_cast<char>(c)};
        else if (c < 0x20 || c >= 0x7f) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

}  // namespace check

#endif
