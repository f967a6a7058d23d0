# SPDX-License-Identifier: Apache-2.0
# The Debian package, built as a packager builds it (dpkg-buildpackage, from
# a copy of the source tree under the build tree, for this configuration's
# architecture) and checked as Debian's tools and a user meet it: its files,
# Depends, lintian's verdict and hardening; on the build machine's own
# architecture also installed with dpkg into a throwaway root and run there;
# its source package; and built twice, elsewhere, for the same bytes.
if(NOT SENSOR_TILT_DEB_ARCHITECTURE)
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE SENSOR_TILT_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
find_program(DPKG_BUILDPACKAGE dpkg-buildpackage)
find_program(DH dh)
find_program(LINTIAN lintian)
if(NOT (DPKG_BUILDPACKAGE AND DH AND LINTIAN))
    message(WARNING "The package tests need dpkg-buildpackage, debhelper and lintian (Debian: dpkg-dev debhelper lintian); ctest will fail until they are installed")
    add_test(NAME package.needs_debhelper COMMAND "${CMAKE_COMMAND}" -E false)
    return()
endif()

set(package_scratch "${PROJECT_BINARY_DIR}/debian-package")
add_test(NAME package.build
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/debian_build.py"
        --source "${PROJECT_SOURCE_DIR}" --scratch "${package_scratch}/built"
        --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")
set_tests_properties(package.build PROPERTIES FIXTURES_SETUP debian_package)

add_test(NAME package.deb
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/deb_package.py"
        --packages "${package_scratch}/built" --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}"
        --udev-rule "${PROJECT_SOURCE_DIR}/debian/sensor-tilt.udev"
        --devices "${PROJECT_SOURCE_DIR}/runtimes/libusb/sensor_devices.h")
set_tests_properties(package.deb PROPERTIES FIXTURES_REQUIRED debian_package)

# A few of the emulated bus's cases, against the installed program: an
# empty bus, and one sensor of each way of moving the motor.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME package.installed
        COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/installed_package.py"
            --packages "${package_scratch}/built"
            --usb-cases "${CMAKE_CURRENT_SOURCE_DIR}/usb_cases.py" --scratch "${package_scratch}"
            --case "1414 tilts through its motor device"
            --case "1473 tilts through its audio device"
            --case "1473 uploads its audio firmware, back after 0.5 s, and tilts"
            --case "an empty bus")
    set_tests_properties(package.installed PROPERTIES FIXTURES_REQUIRED debian_package SKIP_RETURN_CODE 77)
endif()

# The source package, as an archive that builds from source alone meets it.
add_test(NAME package.source
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/source_package.py"
        --source "${PROJECT_SOURCE_DIR}" --scratch "${package_scratch}/source"
        --packages "${package_scratch}/built" --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")
set_tests_properties(package.source PROPERTIES FIXTURES_REQUIRED debian_package)

# The same commit makes the same package, wherever, whenever and however built.
add_test(NAME package.reproducible
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/reproducible_packages.py"
        --source "${PROJECT_SOURCE_DIR}" --debian "${SENSOR_TILT_DEB_ARCHITECTURE}"
        --scratch "${PROJECT_BINARY_DIR}")
