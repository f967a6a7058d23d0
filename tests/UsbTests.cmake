# SPDX-License-Identifier: Apache-2.0
# The libusb runtime, on emulated USB buses.
foreach(unit tilt_degrees audio_motor_protocol firmware_image)
    add_executable(${unit}_tests ${unit}_tests.cpp)
    target_link_libraries(${unit}_tests PRIVATE sensor_tilt::libusb_core sensor_tilt::warnings)
    add_test(NAME unit.${unit} COMMAND ${unit}_tests)
endforeach()

# The installed program must find its runtime on its own, wherever the prefix.
set(test_prefix "${PROJECT_BINARY_DIR}/test-install")
set(installed_program "${test_prefix}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:sensor-tilt>")
add_test(NAME install.into_prefix
    COMMAND "${CMAKE_COMMAND}" --install "${PROJECT_BINARY_DIR}" --prefix "${test_prefix}" --config $<CONFIG>)
set_tests_properties(install.into_prefix PROPERTIES FIXTURES_SETUP installed)

# Every run of the libusb build reaches libusb, so every run is on an
# emulated bus (umockdev), never the machine's own: a sensor plugged in here
# is never moved by a test. The cases that expect no sensor run on an empty
# one. umockdev's preload library sits between
# a program and the C library of the build machine; a program under qemu has
# neither, so a cross build runs these cases in a mount namespace whose USB
# bus is empty instead.
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(CMAKE_CROSSCOMPILING)
    set(on_empty_bus "${CMAKE_CURRENT_SOURCE_DIR}/in_empty_usb_namespace.sh")
elseif(UMOCKDEV_WRAPPER)
    # Debian's python3-gi is built for Debian's own Python.
    set(on_empty_bus "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/on_empty_bus.py")
else()
    set(on_empty_bus "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/on_empty_bus.py" --missing umockdev-wrapper)
endif()

set(process_test_wrapper ${on_empty_bus})
# The case table on the empty bus: every typed entry ends in "no sensor".
sensor_tilt_process_test(process.table "${built_program}" --suite table)
sensor_tilt_process_test(process.installed "${installed_program}" --suite table)
set_tests_properties(process.installed PROPERTIES FIXTURES_REQUIRED installed)

sensor_tilt_process_test(process.no_sensor "${built_program}" --suite no-sensor)

# The runtime and the real libusb against sensors on an emulated USB bus:
# every model with a motor, and the faults a device can have.
if(CMAKE_CROSSCOMPILING)
elseif(UMOCKDEV_WRAPPER)
    # For two programs started together on one bus (the file says why).
    enable_language(C)
    add_library(uevent_socket_names MODULE uevent_socket_names.c)
    set_target_properties(uevent_socket_names PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set(uevent_socket_names "SENSOR_TILT_UEVENT_SOCKET_NAMES=$<TARGET_FILE:uevent_socket_names>")
    add_test(NAME usb.emulated_bus
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/usb_cases.py"
            --program "${built_program}")
    set_tests_properties(usb.emulated_bus PROPERTIES ENVIRONMENT "${uevent_socket_names}")
else()
    add_test(NAME usb.emulated_bus COMMAND ${on_empty_bus})
    set_tests_properties(usb.emulated_bus PROPERTIES SKIP_RETURN_CODE 77)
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

# The Debian package, as a user meets it: its contents, Depends and lintian's
# verdict; on the build machine's own architecture also installed with dpkg,
# run, read with man and removed again.
find_program(DPKG_DEB dpkg-deb)
find_program(LINTIAN lintian)
if(DPKG_DEB AND LINTIAN)
    set(package_arguments --build "${PROJECT_BINARY_DIR}" --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")
    if(NOT CMAKE_CROSSCOMPILING)
        list(APPEND package_arguments --install --process-cases "${process_cases}")
        if(UMOCKDEV_WRAPPER)
            list(APPEND package_arguments --usb-cases "${CMAKE_CURRENT_SOURCE_DIR}/usb_cases.py"
                --on-empty-bus "${CMAKE_CURRENT_SOURCE_DIR}/on_empty_bus.py" --umockdev-wrapper "${UMOCKDEV_WRAPPER}")
        endif()
    endif()
    add_test(NAME package.deb
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/deb_package.py" ${package_arguments})
    if(uevent_socket_names)
        set_tests_properties(package.deb PROPERTIES ENVIRONMENT "${uevent_socket_names}")
    endif()
    # It installs into the machine's own /usr: nothing else may run then.
    set_tests_properties(package.deb PROPERTIES RUN_SERIAL ON)
    # Where a tool the packaging needs is missing, it stops and says what to install.
    add_test(NAME package.needs_its_tools
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/package_tools.py"
            --cpack "${CMAKE_CPACK_COMMAND}" --build "${PROJECT_BINARY_DIR}")
    # cpack brings the tree up to date before it packages it.
    set_tests_properties(package.needs_its_tools PROPERTIES RUN_SERIAL ON)
    # The same commit makes the same package, wherever and whenever built.
    if(CMAKE_CROSSCOMPILING)
        set(package_preset libusb-arm64)
    else()
        set(package_preset libusb)
    endif()
    add_test(NAME package.reproducible
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/reproducible_packages.py"
            --cmake "${CMAKE_COMMAND}" --source "${PROJECT_SOURCE_DIR}" --preset ${package_preset}
            --scratch "${PROJECT_BINARY_DIR}")
else()
    message(WARNING "The package tests need dpkg-deb and lintian (Debian: dpkg lintian); ctest will fail until they are installed")
    add_test(NAME package.needs_lintian COMMAND "${CMAKE_COMMAND}" -E false)
endif()

# The package's udev rule: it tags exactly the devices the runtime opens,
# and udev itself reads it and tags them (emulated devices, isolated from
# this machine's own).
set(udev_rule_arguments --rule "${PROJECT_SOURCE_DIR}/packaging/70-sensor-tilt.rules"
    --devices "${PROJECT_SOURCE_DIR}/runtimes/libusb/sensor_devices.h")
add_test(NAME udev.rule_devices
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/udev_rule.py" ${udev_rule_arguments} --suite table)
find_program(UDEVADM udevadm)
find_program(UMOCKDEV_RUN umockdev-run)
find_program(UNSHARE unshare)
if(UDEVADM AND UMOCKDEV_RUN AND UNSHARE)
    add_test(NAME udev.rule_on_emulated_devices
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/udev_rule.py" ${udev_rule_arguments} --suite udev
            --udevadm "${UDEVADM}" --umockdev-run "${UMOCKDEV_RUN}" --unshare "${UNSHARE}")
else()
    message(WARNING "The udev rule's test needs udevadm, umockdev-run and unshare (Debian: udev umockdev util-linux); ctest will fail until they are installed")
    add_test(NAME udev.needs_udevadm COMMAND "${CMAKE_COMMAND}" -E false)
endif()
