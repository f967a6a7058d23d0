# SPDX-License-Identifier: Apache-2.0
# Build for 32-bit x86 Linux (Debian i386), with Debian's i686 compiler:
# a program of 32-bit words that this x86-64 machine runs itself.
set(SENSOR_TILT_DEB_ARCHITECTURE i386)
include("${CMAKE_CURRENT_LIST_DIR}/debian-linux.cmake")
