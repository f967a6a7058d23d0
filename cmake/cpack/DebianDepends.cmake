# SPDX-License-Identifier: Apache-2.0
# Run by cpack on the staged package, before it writes the .deb
# (CPACK_PRE_BUILD_SCRIPTS): the Depends, read off the package's programs
# and runtime by dpkg-shlibdeps.
#
# CPack can do this itself (CPACK_DEBIAN_PACKAGE_SHLIBDEPS), but then it
# also adds ldconfig calls to the maintainer scripts for any library under
# /usr/lib, our private folder included, where ldconfig has nothing to do.

# The compiled files, by their first bytes.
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
execute_process(COMMAND "${CPACK_SENSOR_TILT_DPKG_SHLIBDEPS}" -O ${compiled}
    WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}"
    OUTPUT_VARIABLE substitution ERROR_VARIABLE complaint RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${CPACK_TEMPORARY_DIRECTORY}/debian" "${CPACK_TEMPORARY_DIRECTORY}/DEBIAN")
if(NOT status EQUAL 0 OR NOT substitution MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR " sensor-tilt: dpkg-shlibdeps could not read the Depends (status ${status}): ${complaint}${substitution}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
