# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit Arm Linux with hardware floating point (32-bit
# Raspberry Pi OS, Debian armhf).
set(SENSOR_TILT_DEB_ARCHITECTURE armhf)
include("${CMAKE_CURRENT_LIST_DIR}/debian-linux.cmake")
