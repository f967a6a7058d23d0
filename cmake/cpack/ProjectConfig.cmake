# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it writes a package (CPACK_PROJECT_CONFIG_FILE), so at
# packaging time, not when the tree was configured.

# The same commit makes the same packages, byte for byte, in any folder and
# at any time. CPack takes every time in the .deb and the zip from
# SOURCE_DATE_EPOCH, and so does MinGW's strip, which writes it into the
# Windows program's header; without it they carry the time of the build. It
# is the time of the last commit; a source tree that is no checkout (an
# archive made by git archive) has that time on its files. A value the
# caller sets wins, as everywhere.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    find_program(git_executable git NO_CACHE)
    set(commit_time "")
    if(git_executable)
        execute_process(
            COMMAND "${git_executable}" -c "safe.directory=${CPACK_SENSOR_TILT_SOURCE_DIR}"
                -C "${CPACK_SENSOR_TILT_SOURCE_DIR}" log -1 --format=%ct
            OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT commit_time MATCHES "^[0-9]+$")
        file(TIMESTAMP "${CPACK_SENSOR_TILT_SOURCE_DIR}/packaging/changelog" commit_time "%s" UTC)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
endif()
# A zip keeps local times: the same in every time zone only when read in one.
set(ENV{TZ} UTC0)

if(CPACK_GENERATOR STREQUAL "DEB")
    # Without dpkg-shlibdeps the package would have no Depends and could not
    # start where it is installed; CPack itself only mentions it.
    cmake_policy(SET CMP0109 NEW)
    find_program(dpkg_shlibdeps dpkg-shlibdeps NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
    if(NOT dpkg_shlibdeps)
        message(FATAL_ERROR " sensor-tilt: the Debian package needs dpkg-shlibdeps to read its Depends off the programs: install dpkg-dev (sudo apt-get install dpkg-dev)")
    endif()
    set(CPACK_SENSOR_TILT_DPKG_SHLIBDEPS "${dpkg_shlibdeps}")
endif()
