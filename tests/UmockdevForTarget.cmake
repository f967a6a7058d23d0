# SPDX-License-Identifier: Apache-2.0
# umockdev's preload library for a cross build's architecture, so that the
# program, under qemu or run by this machine itself, reaches the emulated
# bus too. Debian's package of it
# for another architecture cannot be installed beside the build machine's,
# so it is downloaded once, of the very version of the machine's own umockdev
# (the library and the testbed speak to each other), and unpacked into the
# build tree: nothing is installed into the machine.
#
# Sets umockdev_launcher to the command that starts a target program on the
# emulated bus: qemu itself, a program of the build machine, carries no
# preload library, and the target program gets its architecture's; a program
# this machine runs itself (i386 on x86-64) gets its architecture's in place
# of the build machine's, which its loader could not take. Where that cannot
# be had, sets umockdev_for_target_missing to the reason. The architecture's
# facts (its multiarch folder, its emulator) are the toolchain file's.
#
# With SENSOR_TILT_DOWNLOADS OFF (a package build) nothing is downloaded:
# without the library already in the build tree, the tests under qemu skip.
#
# A fetch that failed is not tried again at each reconfigure, which would
# hold every one of them up as long as the mirror stalls: the reason stays in
# the cache (SENSOR_TILT_UMOCKDEV_FETCH_FAILED) until that entry is removed,
# or the build tree is a fresh one.
set(umockdev_for_target "${PROJECT_BINARY_DIR}/umockdev-${SENSOR_TILT_DEB_ARCHITECTURE}")
set(umockdev_target_preload
    "${umockdev_for_target}/root/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libumockdev-preload.so.0")
unset(umockdev_launcher)
unset(umockdev_for_target_missing)

set(emulator_name)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
    get_filename_component(emulator_name "${emulator}" NAME)
endif()
find_program(DPKG_QUERY dpkg-query)
find_program(APT_GET apt-get)
find_program(DPKG_DEB dpkg-deb)
if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT emulator_name MATCHES "^qemu-")
    set(umockdev_for_target_missing "the emulator (${emulator}) is not qemu, which alone is known to pass a preload library on")
elseif(NOT SENSOR_TILT_DEB_ARCHITECTURE)
    set(umockdev_for_target_missing "the toolchain names no Debian architecture (SENSOR_TILT_DEB_ARCHITECTURE)")
elseif(NOT EXISTS "${umockdev_target_preload}")
    if(SENSOR_TILT_UMOCKDEV_FETCH_FAILED)
        set(umockdev_for_target_missing "${SENSOR_TILT_UMOCKDEV_FETCH_FAILED} (not tried again in this build tree until the cache entry SENSOR_TILT_UMOCKDEV_FETCH_FAILED is removed)")
    elseif(NOT SENSOR_TILT_DOWNLOADS)
        set(umockdev_for_target_missing "umockdev:${SENSOR_TILT_DEB_ARCHITECTURE} is not in the build tree, and SENSOR_TILT_DOWNLOADS is OFF, as in a package build, which must not reach the network")
    elseif(NOT DPKG_QUERY OR NOT APT_GET OR NOT DPKG_DEB)
        set(umockdev_for_target_missing "fetching umockdev:${SENSOR_TILT_DEB_ARCHITECTURE} needs dpkg-query, apt-get and dpkg-deb")
    else()
        execute_process(COMMAND "${DPKG_QUERY}" -W -f=\${Version} umockdev
            RESULT_VARIABLE not_installed OUTPUT_VARIABLE umockdev_version ERROR_QUIET)
        if(not_installed OR NOT umockdev_version)
            set(umockdev_for_target_missing "umockdev is not installed from a Debian package, so its version for ${SENSOR_TILT_DEB_ARCHITECTURE} is unknown")
        else()
            set(download "${umockdev_for_target}/download")
            file(REMOVE_RECURSE "${download}")
            file(MAKE_DIRECTORY "${download}")
            message(STATUS "Fetching umockdev:${SENSOR_TILT_DEB_ARCHITECTURE} ${umockdev_version} for the tests of its programs")
            # A stalled mirror must not hold configure: one try, bounded.
            execute_process(COMMAND "${APT_GET}" -o Acquire::Retries=0
                    download "umockdev:${SENSOR_TILT_DEB_ARCHITECTURE}=${umockdev_version}"
                WORKING_DIRECTORY "${download}" TIMEOUT 120 RESULT_VARIABLE download_failed
                OUTPUT_QUIET ERROR_VARIABLE download_error)
            file(GLOB package "${download}/*.deb")
            if(download_failed OR NOT package)
                string(REGEX MATCHALL "E: [^\n]*" download_error "${download_error}")
                list(JOIN download_error " " download_error)
                if(NOT download_error)
                    set(download_error "it ended with ${download_failed}")
                endif()
                set(umockdev_for_target_missing "apt-get download umockdev:${SENSOR_TILT_DEB_ARCHITECTURE}=${umockdev_version} failed (dpkg --add-architecture ${SENSOR_TILT_DEB_ARCHITECTURE} and apt-get update first): ${download_error}")
            else()
                execute_process(COMMAND "${DPKG_DEB}" -x ${package} "${umockdev_for_target}/root"
                    RESULT_VARIABLE unpack_failed ERROR_VARIABLE unpack_error)
                if(unpack_failed OR NOT EXISTS "${umockdev_target_preload}")
                    set(umockdev_for_target_missing "umockdev:${SENSOR_TILT_DEB_ARCHITECTURE} holds no ${umockdev_target_preload}: ${unpack_error}")
                endif()
            endif()
            file(REMOVE_RECURSE "${download}")
            if(umockdev_for_target_missing)
                set(SENSOR_TILT_UMOCKDEV_FETCH_FAILED "${umockdev_for_target_missing}" CACHE STRING
                    "Why umockdev for the target could not be fetched; remove the entry to try again" FORCE)
            endif()
        endif()
    endif()
endif()

if(umockdev_for_target_missing)
    message(WARNING "The emulated bus's tests of ${SENSOR_TILT_DEB_ARCHITECTURE} programs are skipped: ${umockdev_for_target_missing}")
elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    set(umockdev_launcher env LD_PRELOAD= ${CMAKE_CROSSCOMPILING_EMULATOR} -E "LD_PRELOAD=${umockdev_target_preload}")
else()
    set(umockdev_launcher env "LD_PRELOAD=${umockdev_target_preload}")
endif()
