# SPDX-License-Identifier: Apache-2.0
# The libusb runtime. Every run of its build reaches libusb, so every run is
# on an emulated USB bus (umockdev), never the machine's own: a sensor
# plugged in here is never moved by a test.
foreach(unit access_acl audio_motor_protocol firmware_image monotonic_clock motor_commands motor_limits)
    add_executable(${unit}_tests ${unit}_tests.cpp)
    target_link_libraries(${unit}_tests PRIVATE sensor_tilt::libusb_core sensor_tilt::warnings)
    add_test(NAME unit.${unit} COMMAND ${unit}_tests)
    # The longest waits 10 s at most for itself to stop.
    set_tests_properties(unit.${unit} PROPERTIES TIMEOUT 30)
endforeach()

# The installed program must find its runtime on its own, wherever the prefix.
set(test_prefix "${PROJECT_BINARY_DIR}/test-install")
set(installed_program "${test_prefix}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:sensor-tilt>")
add_test(NAME install.into_prefix
    COMMAND "${CMAKE_COMMAND}" --install "${PROJECT_BINARY_DIR}" --prefix "${test_prefix}" --config $<CONFIG>)
set_tests_properties(install.into_prefix PROPERTIES FIXTURES_SETUP installed)

# The cases that expect no sensor run on an empty bus.
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(UMOCKDEV_WRAPPER)
    # Debian's python3-gi is built for Debian's own Python.
    set(on_empty_bus "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/on_empty_bus.py")
    execute_process(
        COMMAND /usr/bin/python3 -c "import gi; gi.require_version('UMockdev', '1.0'); from gi.repository import UMockdev"
        RESULT_VARIABLE no_umockdev_bindings OUTPUT_QUIET ERROR_QUIET)
    if(no_umockdev_bindings)
        message(WARNING "The emulated bus's tests need umockdev's Python bindings (Debian: gir1.2-umockdev-1.0 python3-gi); ctest will fail until they are installed")
        set(emulated_bus_missing "umockdev's Python bindings")
    endif()
else()
    set(on_empty_bus "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/on_empty_bus.py" --missing umockdev-wrapper)
    set(emulated_bus_missing umockdev-wrapper)
endif()
# A cross-built program runs under qemu, with umockdev's preload library of
# its own architecture (umockdev_launcher).
if(CMAKE_CROSSCOMPILING AND NOT emulated_bus_missing)
    include(UmockdevForTarget.cmake)
    if(umockdev_for_target_missing)
        set(emulated_bus_unreachable "${umockdev_for_target_missing}")
    endif()
endif()
# The emulated bus reads a program's USB requests in little-endian words.
if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
    set(emulated_bus_unreachable "this build is big-endian, and the emulated bus speaks to little-endian programs alone")
endif()

# A test that needs the emulated bus where it is missing: skipped, with the reason.
function(sensor_tilt_needs_emulated_bus name)
    if(emulated_bus_unreachable)
        set(reason --unreachable "${emulated_bus_unreachable}")
    else()
        set(reason --missing "${emulated_bus_missing}")
    endif()
    add_test(NAME ${name} COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/on_empty_bus.py" ${reason})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# What each typed entry makes of the tilt: the motor command that reaches an
# emulated 1414, from the built program and from the installed one.
if(emulated_bus_missing OR emulated_bus_unreachable)
    sensor_tilt_needs_emulated_bus(process.table)
    sensor_tilt_needs_emulated_bus(process.installed)
else()
    if(CMAKE_CROSSCOMPILING)
        # Word by word, so that a build tree whose path holds a space still works.
        set(launch)
        foreach(word IN LISTS umockdev_launcher)
            list(APPEND launch "--launcher-arg=${word}")
        endforeach()
    endif()
    add_test(NAME process.table
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${process_cases}" --program "${built_program}"
            --runtime libusb --suite table ${launch})
    add_test(NAME process.installed
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${process_cases}" --program "${installed_program}"
            --runtime libusb --suite table ${launch})
    set_tests_properties(process.table process.installed PROPERTIES TIMEOUT 300)
endif()
set_tests_properties(process.installed PROPERTIES FIXTURES_REQUIRED installed)

if(emulated_bus_unreachable)
    sensor_tilt_needs_emulated_bus(process.no_sensor)
elseif(NOT CMAKE_CROSSCOMPILING)
    # On an empty emulated bus, never the machine's own.
    set(process_test_wrapper ${on_empty_bus})
    sensor_tilt_process_test(process.no_sensor "${built_program}" --suite no-sensor)
else()
    # On an empty emulated bus, the program under qemu.
    add_test(NAME process.no_sensor
        COMMAND ${on_empty_bus} "${Python3_EXECUTABLE}" "${process_cases}" --program "${built_program}"
            --runtime libusb --suite no-sensor ${launch})
    set_tests_properties(process.no_sensor PROPERTIES SKIP_RETURN_CODE 77)
endif()

# The runtime and the real libusb against sensors on an emulated USB bus:
# every model with a motor, and the faults a device can have. Each case is a
# test of its own, on a testbed of its own, so that ctest runs them side by
# side: most of their time is spent waiting out a device's silence.
set(usb_cases "${CMAKE_CURRENT_SOURCE_DIR}/usb_cases.py")
if(emulated_bus_missing OR emulated_bus_unreachable)
    sensor_tilt_needs_emulated_bus(usb.emulated_bus)
else()
    # The table is read at configure time: a change to it, or to what it reads, configures again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${usb_cases}" "${CMAKE_CURRENT_SOURCE_DIR}/usb_bus.py" "${CMAKE_CURRENT_SOURCE_DIR}/case_report.py")
    execute_process(COMMAND /usr/bin/python3 "${usb_cases}" --list
        RESULT_VARIABLE listing_failed OUTPUT_VARIABLE usb_case_slugs ERROR_VARIABLE listing_error)
    if(listing_failed)
        message(FATAL_ERROR "usb_cases.py --list cannot list the emulated bus's cases:\n${listing_error}")
    endif()
    # umockdev's uevent delivery, made to forgive a program that closes its
    # socket while a uevent is on its way, as the kernel's does.
    if(CMAKE_CROSSCOMPILING)
        # It is loaded into the driver, the build machine's Python: the build
        # machine's compiler builds it.
        find_program(HOST_CXX NAMES c++ g++ clang++ REQUIRED)
        set(uevent_delivery "${CMAKE_CURRENT_BINARY_DIR}/uevent_delivery.so")
        add_custom_command(OUTPUT "${uevent_delivery}"
            COMMAND "${HOST_CXX}" -std=c++17 -O2 -fPIC -shared -Wall -Wextra -Wpedantic -Wconversion
                $<$<BOOL:${SENSOR_TILT_WERROR}>:-Werror> -o "${uevent_delivery}"
                "${CMAKE_CURRENT_SOURCE_DIR}/uevent_delivery.cpp" -ldl
            # A -Werror left out must leave no empty word behind, which the compiler takes for a file.
            DEPENDS uevent_delivery.cpp VERBATIM COMMAND_EXPAND_LISTS)
        add_custom_target(uevent_delivery ALL DEPENDS "${uevent_delivery}")
    else()
        add_library(uevent_delivery MODULE uevent_delivery.cpp)
        target_link_libraries(uevent_delivery PRIVATE sensor_tilt::warnings ${CMAKE_DL_LIBS})
        # The tests', not the runtime's: out of the runtime's folder.
        set_target_properties(uevent_delivery PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        # It is loaded into Python, which carries no sanitizer runtime.
        foreach(property COMPILE_OPTIONS LINK_OPTIONS)
            get_target_property(options uevent_delivery ${property})
            if(options)
                list(FILTER options EXCLUDE REGEX "sanitize")
                set_target_properties(uevent_delivery PROPERTIES ${property} "${options}")
            endif()
        endforeach()
        set(uevent_delivery "$<TARGET_FILE:uevent_delivery>")
    endif()
    # For two programs started together on one bus (the file says why). It
    # is loaded into the program: the program's compiler builds it, and a
    # cross-built program takes it through its launcher (usb_cases.py).
    enable_language(C)
    add_library(uevent_socket_names MODULE uevent_socket_names.c)
    set_target_properties(uevent_socket_names PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set(uevent_socket_names "SENSOR_TILT_UEVENT_SOCKET_NAMES=$<TARGET_FILE:uevent_socket_names>")
    # Another writer on a standard error, for the case about it (the file says
    # why), loaded into the program as the one above.
    add_library(stderr_filled_after_poll MODULE stderr_filled_after_poll.c)
    set_target_properties(stderr_filled_after_poll PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND uevent_socket_names
        "SENSOR_TILT_STDERR_FILLED_AFTER_POLL=$<TARGET_FILE:stderr_filled_after_poll>")
    # The cases that wait out a device's silence or a limit of the program's (3 s to 12 s each, 160 s in
    # all) sleep through it: they run in one test, usb.waits, eight at once, the longest first, while the
    # quick ones each have a test of their own.
    execute_process(COMMAND /usr/bin/python3 "${usb_cases}" --waits
        RESULT_VARIABLE listing_failed OUTPUT_VARIABLE usb_case_waits ERROR_VARIABLE listing_error)
    if(listing_failed)
        message(FATAL_ERROR "usb_cases.py --waits cannot list the cases that wait:\n${listing_error}")
    endif()
    string(REGEX REPLACE " [0-9]+\n" ";" usb_waiting_slugs "${usb_case_waits}")
    set(waiting_cases)
    string(REPLACE "\n" ";" usb_case_slugs "${usb_case_slugs}")
    foreach(case IN LISTS usb_case_slugs)
        if(NOT case)
        elseif(case IN_LIST usb_waiting_slugs)
            list(APPEND waiting_cases --case ${case})
        else()
            add_test(NAME usb.${case}
                COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${usb_cases}" --program "${built_program}"
                    --case ${case} --uevent-delivery "${uevent_delivery}" ${launch})
            # A case's own limits end it well within this.
            set_tests_properties(usb.${case} PROPERTIES TIMEOUT 90 LABELS usb SKIP_RETURN_CODE 77
                ENVIRONMENT "${uevent_socket_names}")
        endif()
    endforeach()
    if(waiting_cases)
        add_test(NAME usb.waits
            COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${usb_cases}" --program "${built_program}"
                ${waiting_cases} --side-by-side 8 --uevent-delivery "${uevent_delivery}" ${launch})
        # Started first (COST), its longest case is most of it.
        set_tests_properties(usb.waits PROPERTIES TIMEOUT 300 LABELS "usb;waits" COST 1000 SKIP_RETURN_CODE 77
            ENVIRONMENT "${uevent_socket_names}")
    endif()
    # The cases run as another user, with the build tree where that user cannot
    # reach it: under /root, say, mode 0700 on a fresh Debian.
    add_test(NAME usb.other-users-with-the-build-tree-out-of-reach
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${usb_cases}" --program "${built_program}" --from-closed-folder
            --case 1414-motor-this-user-may-not-open --case 1517-tilts-for-a-user-who-may-open-its-audio-device
            --uevent-delivery "${uevent_delivery}" ${launch})
    set_tests_properties(usb.other-users-with-the-build-tree-out-of-reach PROPERTIES TIMEOUT 90 LABELS usb
        SKIP_RETURN_CODE 77)
    # The emulated bus itself: one closed at once ends its loop.
    add_test(NAME usb.bus-closed-at-once
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/usb_bus_cases.py")
    set_tests_properties(usb.bus-closed-at-once PROPERTIES TIMEOUT 90 LABELS usb)
    # The uevent delivery library itself: each way a uevent can find a program's socket gone or full.
    add_test(NAME usb.uevent-delivery
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/uevent_delivery_cases.py"
            --library "${uevent_delivery}")
    set_tests_properties(usb.uevent-delivery PROPERTIES TIMEOUT 90 LABELS usb)
    # sensor-tilt-firmware upload, as the unit runs it, with the system's firmware folders planted in its
    # mount namespace (root, else skipped); and a tilt that meets its upload. Built for this machine only:
    # the cases start it without a launcher.
    if(NOT CMAKE_CROSSCOMPILING)
        add_test(NAME usb.firmware-tool-upload
            COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/firmware_upload_cases.py"
                --program "$<TARGET_FILE:sensor-tilt-firmware>" --tilt "${built_program}"
                --uevent-delivery "${uevent_delivery}")
        set_tests_properties(usb.firmware-tool-upload PROPERTIES TIMEOUT 150 LABELS usb SKIP_RETURN_CODE 77
            ENVIRONMENT "${uevent_socket_names}")
    endif()
endif()

if(SENSOR_TILT_SANITIZE)
    # umockdev's preload library loads before the sanitizers' runtime, which
    # then would refuse to start; the order does not matter to either.
    get_property(usb_tests DIRECTORY PROPERTY TESTS)
    set_property(TEST ${usb_tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        ASAN_OPTIONS=path_list_append::verify_asan_link_order=0)
    # A sanitized build is for the tests alone, never packaged.
    return()
endif()

if(SENSOR_TILT_PACKAGE_TESTS)
    include(PackageTests.cmake)
endif()

# sensor-tilt-firmware's check and its command line, as a process: images
# as any user; the trust rules' paths and the search as root (else skipped).
set(firmware_check_cases "${CMAKE_CURRENT_SOURCE_DIR}/firmware_check_cases.py")
set(firmware_tool_launch)
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND firmware_tool_launch "--launcher-arg=${word}")
endforeach()
foreach(suite images trust)
    add_test(NAME firmware_tool.check_${suite}
        COMMAND "${Python3_EXECUTABLE}" "${firmware_check_cases}" --program "$<TARGET_FILE:sensor-tilt-firmware>"
            --suite ${suite} ${firmware_tool_launch})
    set_tests_properties(firmware_tool.check_${suite} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()

# README.md's status table and the manual page's EXIT STATUS: the runtime's statuses, no other,
# each as tools/status_docs.py writes it now from the header's table.
add_test(NAME docs.statuses COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/doc_statuses.py"
    --header "${PROJECT_SOURCE_DIR}/runtimes/libusb/runtime_statuses.h"
    --readme "${PROJECT_SOURCE_DIR}/README.md" --page "${PROJECT_SOURCE_DIR}/docs/sensor-tilt.1")

# The package's udev rule: it tags exactly the devices the runtime opens,
# and udev itself reads it and tags them (emulated devices, isolated from
# this machine's own).
set(udev_rule_arguments --rule "${PROJECT_SOURCE_DIR}/debian/sensor-tilt.udev"
    --devices "${PROJECT_SOURCE_DIR}/runtimes/libusb/sensor_devices.h")
add_test(NAME udev.rule_devices
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/udev_rule.py" ${udev_rule_arguments} --suite table)
find_program(UDEVADM udevadm)
find_program(UMOCKDEV_RUN umockdev-run)
find_program(UNSHARE unshare)
if(UDEVADM AND UMOCKDEV_RUN AND UNSHARE)
    add_test(NAME udev.rule_on_emulated_devices
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/udev_rule.py" ${udev_rule_arguments} --suite udev
            --installed-as 70-sensor-tilt.rules
            --udevadm "${UDEVADM}" --umockdev-run "${UMOCKDEV_RUN}" --unshare "${UNSHARE}")
    set_tests_properties(udev.rule_on_emulated_devices PROPERTIES SKIP_RETURN_CODE 77)
    # The rule that has systemd start the firmware upload, for the devices that need it alone.
    add_test(NAME udev.firmware_rule_on_emulated_devices
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/udev_rule.py"
            --rule "${PROJECT_SOURCE_DIR}/debian/sensor-tilt.sensor-tilt-firmware.udev" --suite firmware
            --installed-as 70-sensor-tilt-firmware.rules
            --udevadm "${UDEVADM}" --umockdev-run "${UMOCKDEV_RUN}" --unshare "${UNSHARE}")
    set_tests_properties(udev.firmware_rule_on_emulated_devices PROPERTIES SKIP_RETURN_CODE 77)
else()
    message(WARNING "The udev rule's test needs udevadm, umockdev-run and unshare (Debian: udev umockdev util-linux); ctest will fail until they are installed")
    add_test(NAME udev.needs_udevadm COMMAND "${CMAKE_COMMAND}" -E false)
endif()

# The firmware upload's unit, by systemd's own tools (systemd-analyze verify
# and security), laid out with the built tool as the package installs them.
add_test(NAME systemd.firmware_unit
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/service_unit.py"
        --unit "${PROJECT_SOURCE_DIR}/debian/sensor-tilt-firmware@.service"
        --program "$<TARGET_FILE:sensor-tilt-firmware>" --page "${PROJECT_SOURCE_DIR}/docs/sensor-tilt-firmware.1")
set_tests_properties(systemd.firmware_unit PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
