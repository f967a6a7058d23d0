// SPDX-License-Identifier: Apache-2.0
#include "exit_status.h"

#include <cstdint>

int exit_status_for_failure(sensor_status status)
{
#if defined(_WIN32)
    return status;
#else
    // Only the low byte reaches the parent; a failure whose low byte is zero
    // would read as success there.
    if ((static_cast<std::uint32_t>(status) & 0xffu) == 0)
        return 1;
    return status;
#endif
}
