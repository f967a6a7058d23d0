# The libfreenect runtime. Its success paths run against fakenect, which
# libfreenect ships: a drop-in library that replays a recording (here an
# empty one) instead of driving a device. The failure path runs against the
# real library, on a machine with no sensor attached.
foreach(unit tilt_degrees audio_motor_protocol)
    add_executable(${unit}_tests ${unit}_tests.cpp)
    target_link_libraries(${unit}_tests PRIVATE sensor_tilt::freenect_core sensor_tilt::warnings)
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

sensor_tilt_process_test(process.fakenect "${built_program}" --suite table)
sensor_tilt_process_test(process.installed "${installed_program}" --suite table)
set_tests_properties(process.fakenect process.installed PROPERTIES ENVIRONMENT "${fakenect_environment}")
set_tests_properties(process.installed PROPERTIES FIXTURES_REQUIRED installed)

sensor_tilt_process_test(process.no_sensor "${built_program}" --suite no-sensor)

# The real libfreenect and libusb against sensors on an emulated USB bus
# (umockdev): every model with a motor, and the faults a device can have.
# umockdev's preload library sits between a program and the C library of
# the build machine; a program under qemu has neither, so a cross build
# tests its bus on the build machine's architecture only.
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(CMAKE_CROSSCOMPILING)
elseif(UMOCKDEV_WRAPPER)
    # Debian's python3-gi is built for Debian's own Python.
    add_test(NAME usb.emulated_bus
        COMMAND "${UMOCKDEV_WRAPPER}" /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/usb_cases.py"
            --program "${built_program}")
else()
    message(WARNING "The emulated-bus tests need umockdev (Debian: umockdev gir1.2-umockdev-1.0 python3-gi); ctest will fail until it is installed")
    add_test(NAME usb.needs_umockdev COMMAND "${CMAKE_COMMAND}" -E false)
endif()

# The Debian package, as a user meets it: its contents, Depends and lintian's
# verdict; on the build machine's own architecture also installed with dpkg,
# run, read with man and removed again.
find_program(DPKG_DEB dpkg-deb)
find_program(LINTIAN lintian)
if(DPKG_DEB AND LINTIAN)
    set(package_arguments --build "${PROJECT_BINARY_DIR}" --architecture "${SENSOR_TILT_DEB_ARCHITECTURE}")
    if(NOT CMAKE_CROSSCOMPILING)
        list(APPEND package_arguments --install --process-cases "${process_cases}"
            --fakenect "${libfreenect_libdir}/fakenect" "${fakenect_recording}")
        if(UMOCKDEV_WRAPPER)
            list(APPEND package_arguments --usb-cases "${CMAKE_CURRENT_SOURCE_DIR}/usb_cases.py"
                --umockdev-wrapper "${UMOCKDEV_WRAPPER}")
        endif()
    endif()
    add_test(NAME package.deb
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/deb_package.py" ${package_arguments})
    # It installs into the machine's own /usr: nothing else may run then.
    set_tests_properties(package.deb PROPERTIES RUN_SERIAL ON)
else()
    message(WARNING "The package tests need dpkg-deb and lintian (Debian: dpkg lintian); ctest will fail until they are installed")
    add_test(NAME package.needs_lintian COMMAND "${CMAKE_COMMAND}" -E false)
endif()
