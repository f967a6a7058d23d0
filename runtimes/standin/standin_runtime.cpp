// SPDX-License-Identifier: Apache-2.0
// A stand-in for the sensor runtime, for tests and demonstrations. It drives
// no device: it does nothing unless asked through the environment.
//
//   SENSOR_SIM_OPEN_STATUS, SENSOR_SIM_TILT_STATUS
//       the status that open or tilt returns: a 32-bit value in decimal
//       (-2147024891) or hexadecimal (0x80070005); 0 when unset.
//   SENSOR_SIM_TRACE
//       a file to which each entry appends one line as it is called:
//       "open <flags>", "tilt <value>", "close".

#define SENSOR_RUNTIME_IMPLEMENTATION
#include "sensor_tilt/sensor_runtime.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// What an entry returns when its status variable cannot be understood:
// E_INVALIDARG, whose low byte survives a POSIX exit status.
constexpr sensor_status invalid_setting_status = static_cast<sensor_status>(0x80070057u);

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_hexadecimal(const char* text, sensor_status& status)
{
    std::uint32_t bits = 0;
    int count = 0;
    for (; *text != '\0'; ++text, ++count) {
        const int digit = hex_digit_value(*text);
        if (digit < 0 || count == 8)
            return false;
        bits = bits << 4 | static_cast<std::uint32_t>(digit);
    }
    if (count == 0)
        return false;
    status = static_cast<sensor_status>(bits);
    return true;
}

bool parse_decimal(const char* text, sensor_status& status)
{
    const bool negative = *text == '-';
    if (negative || *text == '+')
        ++text;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    std::int64_t magnitude = 0;
    int count = 0;
    for (; *text != '\0'; ++text, ++count) {
        if (*text < '0' || *text > '9')
            return false;
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit)
            return false;
    }
    if (count == 0)
        return false;
    status = static_cast<sensor_status>(negative ? -magnitude : magnitude);
    return true;
}

bool parse_status(const char* text, sensor_status& status)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_hexadecimal(text + 2, status);
    return parse_decimal(text, status);
}

sensor_status configured_status(const char* variable)
{
    const char* text = std::getenv(variable);
    if (text == nullptr)
        return 0;
    sensor_status status = 0;
    if (parse_status(text, status))
        return status;
    std::fprintf(stderr,
                 "sensor-tilt stand-in: %s=\"%s\" is not a 32-bit status in decimal or 0x hexadecimal;"
                 " returning 0x80070057\n",
                 variable, text);
    return invalid_setting_status;
}

// Opened and closed on every call, so that no descriptor of ours outlives an
// entry: with standard output closed, the trace would otherwise get its
// descriptor and receive the program's text.
void trace(const char* line)
{
    const char* path = std::getenv("SENSOR_SIM_TRACE");
    if (path == nullptr)
        return;
    std::FILE* file = std::fopen(path, "ab");
    bool recorded = file != nullptr;
    if (file != nullptr) {
        recorded = std::fputs(line, file) >= 0;
        recorded = std::fclose(file) == 0 && recorded;
    }
    if (!recorded)
        std::fprintf(stderr, "sensor-tilt stand-in: cannot append to SENSOR_SIM_TRACE file \"%s\"\n", path);
}

}  // namespace

extern "C" {

sensor_status SENSOR_RUNTIME_CALL sensor_open(std::uint32_t flags)
{
    char line[32];
    std::snprintf(line, sizeof line, "open %" PRIu32 "\n", flags);
    trace(line);
    return configured_status("SENSOR_SIM_OPEN_STATUS");
}

sensor_status SENSOR_RUNTIME_CALL sensor_tilt(std::int32_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "tilt %" PRId32 "\n", value);
    trace(line);
    return configured_status("SENSOR_SIM_TILT_STATUS");
}

void SENSOR_RUNTIME_CALL sensor_close(void)
{
    trace("close\n");
}

}  // extern "C"
