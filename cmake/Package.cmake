install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${SENSOR_TILT_DOC_DESTINATION}")
if(NOT WIN32)
    install(FILES "${PROJECT_SOURCE_DIR}/docs/sensor-tilt.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(windows_flavour win64)
    else()
        set(windows_flavour win32)
    endif()
    # CPack changes its own name variable when it writes the source
    # package's configuration, so the tests read this one.
    set(SENSOR_TILT_PACKAGE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${windows_flavour}")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "${SENSOR_TILT_PACKAGE_NAME}")
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
    include(CPack)
endif()
