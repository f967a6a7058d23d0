# SPDX-License-Identifier: Apache-2.0
# The libfreenect runtime. Its success paths run against fakenect, which
# libfreenect ships: a drop-in library that replays a recording (here an
# empty one) instead of driving a device. The failure path runs against the
# real library, on a machine with no sensor attached.
foreach(unit tilt_degrees audio_motor_protocol)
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

pkg_get_variable(libfreenect_libdir libfreenect libdir)
set(fakenect_recording "${PROJECT_BINARY_DIR}/fakenect-recording")
file(WRITE "${fakenect_recording}/INDEX.txt" "")
set(fakenect_environment
    "LD_LIBRARY_PATH=${libfreenect_libdir}/fakenect"
    "FAKENECT_PATH=${fakenect_recording}")

# Every run of the libfreenect build reaches libusb, so every run is on an
# emulated bus (umockdev), never the machine's own: a sensor plugged in here
# is never moved by a test. The cases that expect no sensor, fakenect's
# among them, run on an empty one. umockdev's preload library sits between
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
sensor_tilt_process_test(process.fakenect "${built_program}" --suite table)
sensor_tilt_process_test(process.installed "${installed_program}" --suite table)
set_tests_properties(process.fakenect process.installed PROPERTIES ENVIRONMENT "${fakenect_environment}")
set_tests_properties(process.installed PROPERTIES FIXTURES_REQUIRED installed)

sensor_tilt_process_test(process.no_sensor "${built_program}" --suite no-sensor)

# The real libfreenect and libusb against sensors on an emulated USB bus:
# every model with a motor, and the faults a device can have.
if(CMAKE_CROSSCOMPILING)
elseif(UMOCKDEV_WRAPPER)
    add_test(NAME usb.emulated_bus
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/usb_cases.py"
            --program "${built_program}")
else()
    add_test(NAME usb.emulated_bus COMMAND ${on_empty_bus})
    set_tests_properties(usb.emulated_bus PROPERTIES SKIP_RETURN_CODE 77)
endif()

if(SENSOR_TILT_SANITIZE)
    # umockdev's preload library loads before the sanitizers' runtime, which
    # then would refuse to start; the order does not matter to either.
    get_property(freenect_tests DIRECTORY PROPERTY TESTS)
    set_property(TEST ${freenect_tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        ASAN_OPTIONS=path_list_append::verify_asan_link_order=0)
    # A sanitized build is for the tests alone, never packaged.
    return()
endif()

if(SENSOR_TILT_PACKAGE_TESTS)
    include(PackageTests.cmake)
endif()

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
else()
    message(WARNING "The udev rule's test needs udevadm, umockdev-run and unshare (Debian: udev umockdev util-linux); ctest will fail until they are installed")
    add_test(NAME udev.needs_udevadm COMMAND "${CMAKE_COMMAND}" -E false)
endif()
