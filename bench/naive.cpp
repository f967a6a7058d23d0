// The naive C++ version of the program: formatted extraction, std::cout and
// std::endl, and a plain cast of the angle.
#include <cstdint>
#include <iostream>

#include "sensor_runtime.h"

int main()
{
    float angle;
    std::cout << "Please enter the tilt angle: ";
    std::cin >> angle;
    std::cout << "Working..." << std::endl;
    const sensor_status status = sensor_open(2);
    if (status < 0)
        return status;
    sensor_tilt(static_cast<std::int32_t>(angle));
    sensor_close();
    std::cout << "Done." << std::endl;
    return 0;
}
