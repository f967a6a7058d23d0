// SPDX-License-Identifier: Apache-2.0
// The naive C++ version of the program: formatted extraction, std::cout and
// std::endl.
#include <cstdint>
#include <iostream>

#include "sensor_tilt/sensor_runtime.h"

int main()
{
    float angle = 0.0f;
    std::cout << "Please enter the tilt angle: ";
    std::cin >> angle;
    std::cout << "Working..." << std::endl;
    const sensor_status status = sensor_open(2);
    if (status < 0)
        return status;
    sensor_tilt(angle >= -2147483648.0f && angle < 2147483648.0f ? static_cast<std::int32_t>(angle) : INT32_MIN);
    sensor_close();
    std::cout << "Done." << std::endl;
    return 0;
}
