// SPDX-License-Identifier: Apache-2.0
// Declares the open entry as a plain C function instead of through the
// runtime's header. Built on x86, where the two conventions differ, this must
// not link.
#include <cstdint>

extern "C" std::int32_t sensor_open(std::uint32_t flags);

int main()
{
    return sensor_open(2) < 0 ? 1 : 0;
}
