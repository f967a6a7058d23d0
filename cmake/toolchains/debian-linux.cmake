# SPDX-License-Identifier: Apache-2.0
# Cross build for a Debian architecture of Linux, with Debian's cross
# compiler (g++-<triplet>) against that architecture's libraries from
# multiarch (dpkg --add-architecture <architecture>; libusb-1.0-0-dev:<architecture>).
# A toolchain file sets SENSOR_TILT_DEB_ARCHITECTURE and includes this one,
# which alone knows what each architecture means: its processor, its
# multiarch triplet, its compiler's prefix, and the emulator its programs
# run under here (none where the build machine runs them itself).
if(SENSOR_TILT_DEB_ARCHITECTURE STREQUAL "arm64")
    set(processor aarch64)
    set(triplet aarch64-linux-gnu)
    set(compiler_prefix aarch64-linux-gnu)
    set(emulator qemu-aarch64)
elseif(SENSOR_TILT_DEB_ARCHITECTURE STREQUAL "armhf")
    set(processor arm)
    set(triplet arm-linux-gnueabihf)
    set(compiler_prefix arm-linux-gnueabihf)
    set(emulator qemu-arm)
elseif(SENSOR_TILT_DEB_ARCHITECTURE STREQUAL "i386")
    set(processor i686)
    set(triplet i386-linux-gnu)
    set(compiler_prefix i686-linux-gnu)
    # An x86-64 machine runs 32-bit x86 programs itself; another needs qemu.
    cmake_host_system_information(RESULT host_processor QUERY OS_PLATFORM)
    if(host_processor MATCHES "^(x86_64|amd64|i.86)$")
        set(emulator)
    else()
        set(emulator qemu-i386)
    endif()
else()
    message(FATAL_ERROR "No cross build is known for the Debian architecture '${SENSOR_TILT_DEB_ARCHITECTURE}'")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})

set(CMAKE_C_COMPILER ${compiler_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${compiler_prefix}-g++)

# pkg-config reads the target's libraries' files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The tests run the target's programs under qemu's user-mode emulation, which
# finds the target's loader and libraries where multiarch put them.
if(emulator)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
endif()
