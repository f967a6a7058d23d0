// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_CONSOLE_H
#define SENSOR_TILT_CONSOLE_H

// A write to a pipe whose reader has gone, or to a file at its size limit,
// must fail like any other write, instead of killing the program before it
// has closed the runtime.
void keep_running_when_output_fails();

// Writes the text to standard output and flushes it. A failed write is not
// reported: nothing could be told about it, and the dialogue goes on.
void say(const char* text);

#endif
