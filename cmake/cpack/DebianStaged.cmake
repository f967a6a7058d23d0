# SPDX-License-Identifier: Apache-2.0
# Run by cpack on the staged package, before it writes the .deb
# (CPACK_PRE_BUILD_SCRIPTS, set for the DEB generator alone).

# The Depends, read off the package's programs and runtime by
# dpkg-shlibdeps. CPack can do this itself (CPACK_DEBIAN_PACKAGE_SHLIBDEPS),
# but then it also adds ldconfig calls to the maintainer scripts for any
# library under /usr/lib, our private folder included, where ldconfig has
# nothing to do.
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
    "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT staged)
set(compiled "")
foreach(path IN LISTS staged)
    file(READ "${CPACK_TEMPORARY_DIRECTORY}/${path}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        list(APPEND compiled "./${path}")
    endif()
endforeach()
if(NOT compiled)
    message(FATAL_ERROR " sensor-tilt: the staged package holds no compiled file to read its Depends off")
endif()

# dpkg-shlibdeps wants to stand in a source package's tree (debian/control),
# and resolves the program's $ORIGIN RUNPATH against the package's tree
# (DEBIAN/); neither may reach the package.
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/debian/control" "")
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/DEBIAN")
# In the C locale, so that the one remark expected below reads as matched.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C "${CPACK_SENSOR_TILT_DPKG_SHLIBDEPS}" -O ${compiled}
    WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}"
    OUTPUT_VARIABLE substitution ERROR_VARIABLE complaints RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${CPACK_TEMPORARY_DIRECTORY}/debian" "${CPACK_TEMPORARY_DIRECTORY}/DEBIAN")
if(NOT status EQUAL 0 OR NOT substitution MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR " sensor-tilt: dpkg-shlibdeps could not read the Depends (status ${status}): ${complaints}${substitution}")
endif()
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
# What it says may matter (a symbol no library has, a needless dependency),
# but for the name of our own runtime, which is no versioned library.
string(REPLACE "\n" ";" complaints "${complaints}")
foreach(complaint IN LISTS complaints)
    if(complaint AND NOT complaint MATCHES "can't extract name and version from library name 'libsensor-tilt-libusb.so'")
        message(WARNING "sensor-tilt: dpkg-shlibdeps: ${complaint}")
    endif()
endforeach()
