# SPDX-License-Identifier: Apache-2.0
# A Windows build carries its own C and C++ runtime, so that the program
# needs nothing beside it but Windows' own DLLs and Kinect10.dll.
# Elsewhere a run that reads one number should not pay for loading and
# relocating the shared C++ library, about ten times the instructions of the
# rest of the run: the program and the runtimes use next to nothing of it,
# and what they use is linked in. A distribution's package turns this off
# (debian/rules does): a copy linked in is one its security updates of the
# C++ library never reach.
option(SENSOR_TILT_STATIC_CXX_RUNTIME
    "Link the C++ and GCC runtime libraries into the program and its runtimes (-static-libstdc++ -static-libgcc; not on Windows, whose build links everything in)" ON)
add_library(sensor_tilt_static_runtime INTERFACE)
add_library(sensor_tilt::static_runtime ALIAS sensor_tilt_static_runtime)
if(MINGW)
    target_link_options(sensor_tilt_static_runtime INTERFACE -static)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT SENSOR_TILT_SANITIZE AND NOT SENSOR_TILT_FUZZ)
    if(SENSOR_TILT_STATIC_CXX_RUNTIME)
        target_link_options(sensor_tilt_static_runtime INTERFACE -static-libstdc++ -static-libgcc)
    endif()
    target_link_options(sensor_tilt_static_runtime INTERFACE -Wl,--as-needed)
endif()
set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")

if(WIN32)
    enable_language(RC)
    # A zip is all a Windows user needs: the program, its README and the
    # licence, flat.
    set(SENSOR_TILT_PROGRAM_DESTINATION .)
    set(SENSOR_TILT_DOC_DESTINATION .)
else()
    set(SENSOR_TILT_PROGRAM_DESTINATION "${CMAKE_INSTALL_BINDIR}")
    set(SENSOR_TILT_DOC_DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
