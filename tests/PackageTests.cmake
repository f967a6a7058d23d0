# SPDX-License-Identifier: Apache-2.0
# The Debian package, built as a packager builds it (dpkg-buildpackage, from
# a copy of the source tree under the build tree, for this configuration's
# architecture) and checked as Debian's tools and a user meet it: its files,
# Depends, lintian's verdict and hardening; on the build machine's own
# architecture also its installed-package tests, by autopkgtest;
# its source package; and built twice, elsewhere, for the same bytes.
if(NOT SENSOR_TILT_DEB_ARCHITECTURE)
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE SENSOR_TILT_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# Each tool the package tests need, and the Debian package that has it.
# autopkgtest runs the installed-package tests, which only a native build has.
set(package_tools dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian)
if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND package_tools autopkgtest:autopkgtest)
endif()
set(missing_tools)
set(missing_packages)
foreach(tool_and_package IN LISTS package_tools)
    string(REPLACE ":" ";" tool_and_package "${tool_and_package}")
    list(GET tool_and_package 0 tool)
    list(GET tool_and_package 1 package)
    find_program(SENSOR_TILT_HAS_${tool} ${tool})
    if(NOT SENSOR_TILT_HAS_${tool})
        list(APPEND missing_tools ${tool})
        list(APPEND missing_packages ${package})
    endif()
endforeach()
if(missing_tools)
    list(JOIN missing_tools ", " missing_tools)
    list(JOIN missing_packages " " missing_packages)
    message(WARNING "The package tests need ${missing_tools} (Debian: ${missing_packages}); ctest will fail until they are installed")
    add_test(NAME package.needs_debian_tools COMMAND "${CMAKE_COMMAND}" -E false)
    return()
endif()

set(package_scratch "${PROJECT_BINARY_DIR}/debian-package")
add_test(NAME package.build
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/debian_build.py"
        --source "${PROJECT_SOURCE_DIR}" --scratch "${package_scratch}/built"
        --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")
# COST: the seconds of the longest ones, so that ctest starts them before the quick tests (package.build
# before all: the tests of the package it builds wait for it).
set_tests_properties(package.build PROPERTIES FIXTURES_SETUP debian_package COST 40)

add_test(NAME package.deb
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/deb_package.py"
        --packages "${package_scratch}/built" --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}"
        --udev-rule "${PROJECT_SOURCE_DIR}/debian/sensor-tilt.udev"
        --devices "${PROJECT_SOURCE_DIR}/runtimes/libusb/sensor_devices.h"
        --control "${PROJECT_SOURCE_DIR}/debian/control")
set_tests_properties(package.deb PROPERTIES FIXTURES_REQUIRED debian_package)

# A build for another architecture with its tests, as a packager may ask
# for it, reaches no network (debian/rules sets SENSOR_TILT_DOWNLOADS off).
if(CMAKE_CROSSCOMPILING)
    add_test(NAME package.offline_with_tests
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/debian_build.py" --offline-with-tests
            --source "${PROJECT_SOURCE_DIR}" --scratch "${package_scratch}/offline-with-tests"
            --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")
    set_tests_properties(package.offline_with_tests PROPERTIES SKIP_RETURN_CODE 77)
endif()

# The package's installed-package tests (debian/tests), run by autopkgtest
# on the build machine's own architecture, in a throwaway root.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME package.installed
        COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/installed_package.py"
            --packages "${package_scratch}/built" --source "${PROJECT_SOURCE_DIR}"
            --scratch "${package_scratch}/installed")
    set_tests_properties(package.installed PROPERTIES FIXTURES_REQUIRED debian_package SKIP_RETURN_CODE 77
        COST 16)
endif()

# The source package, as an archive that builds from source alone meets it.
add_test(NAME package.source
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/source_package.py"
        --source "${PROJECT_SOURCE_DIR}" --scratch "${package_scratch}/source"
        --packages "${package_scratch}/built" --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")
set_tests_properties(package.source PROPERTIES FIXTURES_REQUIRED debian_package)

# The package builds at the versions Debian and its derivatives give it
# (binNMU, backport, Ubuntu, ...), and never at another upstream version.
add_test(NAME package.versions
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/package_versions.py"
        --source "${PROJECT_SOURCE_DIR}" --scratch "${package_scratch}/versions"
        --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")

# The same commit makes the same package, wherever, whenever and however built.
add_test(NAME package.reproducible
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/reproducible_packages.py"
        --source "${PROJECT_SOURCE_DIR}" --debian "${SENSOR_TILT_DEB_ARCHITECTURE}"
        --scratch "${PROJECT_BINARY_DIR}")
set_tests_properties(package.versions package.reproducible PROPERTIES COST 12)
