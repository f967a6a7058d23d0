/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The three entries of the sensor runtime that sensor-tilt calls.
 *
 * On Windows they live in Kinect10.dll and are bound by export number when
 * the program is loaded (see runtimes/kinect10.def); elsewhere a runtime
 * library of ours provides them under these names. The program never learns
 * which runtime it got.
 *
 * The header is plain C so that runtimes and baselines written in C can
 * share it.
 */
#ifndef SENSOR_RUNTIME_H
#define SENSOR_RUNTIME_H

#include <stdint.h>

#if defined(_WIN32)
/* The runtime's entries use the Windows API convention. On x86 the callee
 * pops its arguments, so a mismatch here corrupts the stack; on x64 it is
 * the one convention there is. */
#  define SENSOR_RUNTIME_CALL __stdcall
#  if defined(SENSOR_RUNTIME_IMPLEMENTATION)
/* Exports come from the .def file alone, so that no name is exported. */
#    define SENSOR_RUNTIME_ENTRY
#  else
#    define SENSOR_RUNTIME_ENTRY __declspec(dllimport)
#  endif
#else
#  define SENSOR_RUNTIME_CALL
#  define SENSOR_RUNTIME_ENTRY __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status: negative means failure, zero and positive mean success. */
typedef int32_t sensor_status;

/* Export 14. Opens the runtime for use; the program passes flags 2. */
SENSOR_RUNTIME_ENTRY sensor_status SENSOR_RUNTIME_CALL sensor_open(uint32_t flags);

/* Export 8. Asks the sensor to tilt to the given value. */
SENSOR_RUNTIME_ENTRY sensor_status SENSOR_RUNTIME_CALL sensor_tilt(int32_t value);

/* Export 16. Closes what sensor_open opened. */
SENSOR_RUNTIME_ENTRY void SENSOR_RUNTIME_CALL sensor_close(void);

#ifdef __cplusplus
}
#endif

#endif
