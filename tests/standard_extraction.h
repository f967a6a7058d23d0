// SPDX-License-Identifier: Apache-2.0
// What `std::istringstream >> float` makes of a text: the reference the angle
// reader is held to, with one difference: a value beyond float range gives 0,
// where libstdc++ stores the largest float.
#ifndef SENSOR_TILT_TESTS_STANDARD_EXTRACTION_H
#define SENSOR_TILT_TESTS_STANDARD_EXTRACTION_H

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>

#include "read_from_text.h"

inline ReadOutcome standard_extraction(const std::string& text)
{
    std::istringstream in(text);
    float value = 0.0f;
    in >> value;
    if (in.fail() && std::fabs(value) == FLT_MAX)
        value = 0.0f;
    const bool typed = text.find_first_not_of(" \t\n\v\f\r") != std::string::npos;
    in.clear();
    return {{typed, value}, static_cast<long>(in.tellg())};
}

#endif
