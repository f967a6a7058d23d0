/* SPDX-License-Identifier: Apache-2.0 */
/* The limit: the same dialogue and the same three runtime calls, in C, with
 * the number read by strtof. Nothing is mended here beyond what keeps the
 * conversion of the angle defined. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "sensor_tilt/sensor_runtime.h"

int main(void)
{
    char line[256];
    fputs("Please enter the tilt angle: ", stdout);
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL)
        return 1;
    float angle = strtof(line, NULL);
    fputs("Working...\n", stdout);
    fflush(stdout);
    sensor_status status = sensor_open(2);
    if (status < 0)
        return status;
    sensor_tilt(angle >= -2147483648.0f && angle < 2147483648.0f ? (int32_t)angle : INT32_MIN);
    sensor_close();
    fputs("Done.\n", stdout);
    fflush(stdout);
    return 0;
}
