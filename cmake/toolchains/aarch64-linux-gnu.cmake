# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Arm Linux (Raspberry Pi OS, Debian arm64), with
# Debian's cross compiler (g++-aarch64-linux-gnu) against the arm64 libraries
# of multiarch (dpkg --add-architecture arm64; libusb-1.0-0-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# pkg-config reads the arm64 libraries' files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The tests run the arm64 programs under qemu's user-mode emulation, which
# finds the arm64 loader and libraries where multiarch put them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(SENSOR_TILT_DEB_ARCHITECTURE arm64)
