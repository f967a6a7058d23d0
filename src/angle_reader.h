// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_ANGLE_READER_H
#define SENSOR_TILT_ANGLE_READER_H

#include <cstdio>

struct AngleEntry {
    // False when the input ended, or could not be read, before anything but
    // white space arrived: then nothing was typed and value means nothing.
    bool typed;
    // What was typed, rounded to float; 0 when it is not a number or its
    // magnitude is beyond float range.
    float value;
};

// Reads one number the way `in >> float` does, leaving the character that
// ends it unread, and never asking the stream for more than that character.
AngleEntry read_angle(std::FILE* in);

#endif
