// SPDX-License-Identifier: Apache-2.0
// Runs the angle reader over bytes in memory and reports where it stopped.
#ifndef SENSOR_TILT_TESTS_READ_FROM_TEXT_H
#define SENSOR_TILT_TESTS_READ_FROM_TEXT_H

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <io.h>
#endif

#include "angle_reader.h"

struct ReadOutcome {
    AngleEntry entry;
    long consumed;  // bytes taken from the stream
};

#if defined(_WIN32)
// Windows has no memory streams: one scratch file, emptied for each text.
inline std::FILE* stream_over(const std::string& text)
{
    static std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr || _chsize(_fileno(scratch), 0) != 0)
        return nullptr;
    std::rewind(scratch);
    std::fwrite(text.data(), 1, text.size(), scratch);
    std::fflush(scratch);
    std::rewind(scratch);
    return scratch;
}
inline void done_with(std::FILE*) {}
#else
inline std::FILE* stream_over(const std::string& text)
{
    static std::string copy;
    copy = text;
    return fmemopen(copy.data(), copy.size(), "r");
}
inline void done_with(std::FILE* stream)
{
    std::fclose(stream);
}
#endif

inline ReadOutcome read_from_text(const std::string& text)
{
    std::FILE* stream = stream_over(text);
    if (stream == nullptr) {
        std::perror("cannot make a stream over the test's text");
        std::exit(2);
    }
    const AngleEntry entry = read_angle(stream);
    const long consumed = std::ftell(stream);
    done_with(stream);
    return {entry, consumed};
}

#endif
