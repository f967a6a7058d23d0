# SPDX-License-Identifier: Apache-2.0
# What cpack reads when it packages (times, checks of its tools).
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack/ProjectConfig.cmake")
set(CPACK_SENSOR_TILT_SOURCE_DIR "${PROJECT_SOURCE_DIR}")

install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${SENSOR_TILT_DOC_DESTINATION}")
if(NOT WIN32)
    # Compressed, as Debian's policy has manual pages and changelogs; man
    # reads them so anywhere. -n keeps the name and time out, so that the
    # same source makes the same bytes.
    set(compressed_docs "")
    foreach(doc docs/sensor-tilt.1 packaging/changelog)
        get_filename_component(name "${doc}" NAME)
        set(compressed "${PROJECT_BINARY_DIR}/docs/${name}.gz")
        add_custom_command(OUTPUT "${compressed}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/docs"
            COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" "${PROJECT_SOURCE_DIR}/${doc}" "${compressed}"
            DEPENDS "${PROJECT_SOURCE_DIR}/${doc}" VERBATIM)
        list(APPEND compressed_docs "${compressed}")
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})
    install(FILES "${PROJECT_BINARY_DIR}/docs/sensor-tilt.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    install(FILES "${PROJECT_BINARY_DIR}/docs/changelog.gz" "${PROJECT_SOURCE_DIR}/packaging/copyright"
        DESTINATION "${SENSOR_TILT_DOC_DESTINATION}")
endif()

if(WIN32)
    # On Linux the copyright file names the licence (Debian keeps its text).
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${SENSOR_TILT_DOC_DESTINATION}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(windows_flavour win64)
    else()
        set(windows_flavour win32)
    endif()
    # CPack changes its own name variable when it writes the source
    # package's configuration, so the tests read this one.
    set(SENSOR_TILT_PACKAGE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${windows_flavour}")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PACKAGE_FILE_NAME "${SENSOR_TILT_PACKAGE_NAME}")
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
    include(CPack)
endif()

if(NOT WIN32 AND SENSOR_TILT_RUNTIME STREQUAL "libusb")
    # A Debian package, for Debian, Ubuntu and Raspberry Pi OS.
    set(SENSOR_TILT_MAINTAINER "sensor-tilt developers <sensor-tilt@example.org>" CACHE STRING
        "The Maintainer of the Debian package")
    set(SENSOR_TILT_HOMEPAGE "https://example.org/sensor-tilt" CACHE STRING
        "The Homepage of the Debian package")
    if(NOT SENSOR_TILT_DEB_ARCHITECTURE)
        execute_process(COMMAND dpkg --print-architecture
            OUTPUT_VARIABLE SENSOR_TILT_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    # The person at the desk may open the devices that move the motor (the
    # rule says why and how). Under lib/ of the prefix, not
    # CMAKE_INSTALL_LIBDIR, which holds the architecture on Debian: udev
    # reads the rules in /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d.
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/70-sensor-tilt.rules" DESTINATION lib/udev/rules.d)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${SENSOR_TILT_DEB_ARCHITECTURE}")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SENSOR_TILT_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SENSOR_TILT_HOMEPAGE}")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the tilt angle of a Kinect sensor's motor")
    # The synopsis above is the first line of the package's description;
    # CPack indents these lines and marks the empty one as a paragraph break.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "sensor-tilt asks for an angle, tilts the Kinect depth sensor's motor to it
and says Done. It drives the Kinect for Xbox 360 (models 1414 and 1473) and
the Kinect for Windows through libusb, uploads the newer models' audio
firmware itself, and never waits for ever on a sensor that stops answering.

Models 1473 and Kinect for Windows need their audio firmware, audios.bin,
which this package does not include; the README says where it goes.")
    # Depends are read off the program and its runtime by dpkg-shlibdeps,
    # in a script of ours that cmake/cpack/ProjectConfig.cmake hands to the
    # DEB generator alone (cmake/cpack/DebianStaged.cmake says why).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    include(CPack)
endif()
