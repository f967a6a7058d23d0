# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it writes a Windows zip (CPACK_PROJECT_CONFIG_FILE),
# so at packaging time, not when the tree was configured. (The Debian
# package is dpkg's: it takes its time from debian/changelog.)

# A zip keeps local times: the same in every time zone only when read in
# one. First, before anything here reads a time: the C library reads the zone
# once.
set(ENV{TZ} UTC0)

# The same commit makes the same zip, byte for byte, in any folder and at
# any time. CPack takes every time in the zip from SOURCE_DATE_EPOCH, and so
# does MinGW's strip, which writes it into the Windows program's header;
# without it they carry the time of the build. It is the time of the last
# commit. A tree that is no checkout of its own (an
# archive, perhaps unpacked inside some other repository) takes its files'
# time, which git archive sets to the commit's. A value the caller sets
# wins, as everywhere.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(source "${CPACK_SENSOR_TILT_SOURCE_DIR}")
    find_program(git_executable git NO_CACHE)
    set(commit_time "")
    # Its own .git, not one of a repository it was unpacked in.
    if(git_executable AND EXISTS "${source}/.git")
        # Whoever owns the checkout: reading its log changes nothing in it.
        execute_process(COMMAND "${git_executable}" -c safe.directory=* -C "${source}" log -1 --format=%ct
            OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT commit_time MATCHES "^[0-9]+$")
        # git archive gives every file the time of the commit it was made of.
        file(TIMESTAMP "${source}/debian/changelog" commit_time "%s" UTC)
        if(EXISTS "${source}/.git")
            message(WARNING "sensor-tilt: git could not read this checkout's last commit; the zip's time is its files' time, and the zip is not reproducible")
        else()
            message(STATUS "sensor-tilt: this tree is no git checkout; the zip's time is its files' time")
        endif()
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
endif()
# CPack takes a value it cannot read for the time of the build, silently.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR " sensor-tilt: SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds since 1970")
endif()

