#ifndef SENSOR_TILT_FREENECT_QUIET_FREENECT_H
#define SENSOR_TILT_FREENECT_QUIET_FREENECT_H

#include <libfreenect.h>

// Starts libfreenect for the given parts of a sensor, with its messages
// discarded at every level: it writes them to standard error unless told
// otherwise, and the program's console carries nothing but its own dialogue.
// Null where libfreenect could not start.
freenect_context* start_quiet_freenect(freenect_device_flags parts);

#endif
