# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Arm Linux (Raspberry Pi OS, Debian arm64).
set(SENSOR_TILT_DEB_ARCHITECTURE arm64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-linux.cmake")
