# SPDX-License-Identifier: Apache-2.0
# What an install holds besides the program and its runtime, and the Windows
# zips. The Debian package is built by Debian's own tools, from debian/.

if(WIN32)
    # A zip is all a Windows user gets: the program, its README and the
    # licence (on Linux the copyright file names it, and Debian keeps its
    # text).
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${SENSOR_TILT_DOC_DESTINATION}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(windows_flavour win64)
    else()
        set(windows_flavour win32)
    endif()
    # CPack changes its own name variable when it writes the source
    # package's configuration, so the tests read this one.
    set(SENSOR_TILT_PACKAGE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${windows_flavour}")
    # What cpack reads when it packages: the zips' times.
    set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack/ProjectConfig.cmake")
    set(CPACK_SENSOR_TILT_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PACKAGE_FILE_NAME "${SENSOR_TILT_PACKAGE_NAME}")
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
    include(CPack)
elseif(SENSOR_TILT_INSTALL_EXTRAS)
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/debian/changelog"
        "${PROJECT_SOURCE_DIR}/debian/copyright" DESTINATION "${SENSOR_TILT_DOC_DESTINATION}")
    install(FILES "${PROJECT_SOURCE_DIR}/docs/sensor-tilt.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    if(SENSOR_TILT_RUNTIME STREQUAL "libusb")
        # The person at the desk may open the devices that move the motor
        # (the rule says why and how). Under lib/ of the prefix, not
        # CMAKE_INSTALL_LIBDIR, which holds the architecture on Debian: udev
        # reads the rules in /usr/lib/udev/rules.d and
        # /usr/local/lib/udev/rules.d.
        install(FILES "${PROJECT_SOURCE_DIR}/debian/sensor-tilt.udev" DESTINATION lib/udev/rules.d
            RENAME 70-sensor-tilt.rules)
        # The firmware tool's page; its unit and udev rule, which name
        # /usr/bin, come with the Debian package alone.
        install(FILES "${PROJECT_SOURCE_DIR}/docs/sensor-tilt-firmware.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    endif()
endif()
