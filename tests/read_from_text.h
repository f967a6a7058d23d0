// Runs the angle reader over bytes in memory and reports where it stopped.
#ifndef SENSOR_TILT_TESTS_READ_FROM_TEXT_H
#define SENSOR_TILT_TESTS_READ_FROM_TEXT_H

#include <cstdio>
#include <string>

#include "angle_reader.h"

struct ReadOutcome {
    AngleEntry entry;
    long consumed;  // bytes taken from the stream
};

inline ReadOutcome read_from_text(const std::string& text)
{
    std::string copy = text;
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "r");
    if (stream == nullptr) {
        std::perror("fmemopen");
        return {{false, 0.0f}, -1};
    }
    const AngleEntry entry = read_angle(stream);
    const long consumed = std::ftell(stream);
    std::fclose(stream);
    return {entry, consumed};
}

#endif
