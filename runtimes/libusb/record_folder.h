// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_RECORD_FOLDER_H
#define SENSOR_TILT_LIBUSB_RECORD_FOLDER_H

#include <sys/stat.h>
#include <sys/types.h>

// Whether a file or folder is the user's, and neither group nor others may
// write it.
bool users_own(const struct stat& status, uid_t user);

// The record's folder, from the user's identity alone, never from the
// environment (HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR differ between a
// desktop, ssh, cron, a service and sudo): sensor-tilt/ in the state folder,
// .local/state, of the home folder the password database gives the user.
// The home folder, and each folder on from it, must be the user's own
// (users_own); those are made where missing, mode 0700, and a symbolic link
// among them is followed only where the user owns it. -1 where there is
// none to be had.
int open_record_folder(uid_t user);

#endif
