# SPDX-License-Identifier: Apache-2.0
# The Windows build, run under Wine in a prefix of its own inside the build
# tree, made once by the first test.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The Windows tests run under Wine: set CMAKE_CROSSCOMPILING_EMULATOR (the toolchain file does)")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(wine_architecture win32)
else()
    set(wine_architecture win64)
endif()
set(wine_environment
    "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix"
    "WINEARCH=${wine_architecture}"
    "WINEDEBUG=-all"
    # No Mono or Gecko: the tests need neither, and their installers want a display.
    "WINEDLLOVERRIDES=mscoree,mshtml=")

# One Wine server serves every test; left to itself it would stop and start
# again, taking seconds, between one run of a program and the next.
#
# It must be running before anything else of Wine's starts in the prefix.
# Otherwise the first Wine program starts a server of its own, and Debian's
# wineserver wrapper starts that one with no linger at all (-p0): it shuts
# down, with the prefix's services, the moment no program runs, and a
# program that starts meanwhile finds a prefix half torn down ("Application
# could not be started ... ShellExecuteEx failed"). The persistent server
# then cannot start, since the prefix has a server already. Started in the
# foreground, `wineserver --persistent` returns once it is listening, so
# wineboot always finds it; and it fails where the prefix has a server
# already, so a server left from an earlier run is stopped first.
#
# Wine's own services outlive the command, so they get no pipe of ctest's to
# hold open.
add_test(NAME wine.prefix
    COMMAND sh -c [[mkdir -p "$WINEPREFIX" && exec </dev/null >/dev/null 2>&1 && { wineserver --kill || true; } &&
                    wineserver --persistent && wineboot --init]])
add_test(NAME wine.stop COMMAND wineserver --kill)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${wine_environment}")
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${wine_environment}")
set_tests_properties(unit.angle_reader PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}")

add_executable(exit_status_reporter exit_status_reporter.cpp)
target_link_libraries(exit_status_reporter PRIVATE sensor_tilt::warnings sensor_tilt::static_runtime)

set(launch)
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND launch "--launcher-arg=${word}")
endforeach()
add_test(NAME process.table
    COMMAND "${Python3_EXECUTABLE}" "${process_cases}" --suite table --windows ${launch}
        --program "$<TARGET_FILE:sensor-tilt>"
        --status-reporter "$<TARGET_FILE:exit_status_reporter>")
set_tests_properties(process.table PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}")

# What the program imports: three numbers from Kinect10.dll, and otherwise
# only Windows' own DLLs.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # MinGW's 32-bit start-up code looks for libgcc's DLL to register its
    # unwind tables, so LoadLibrary and GetProcAddress are imported there.
    set(startup_lookups --startup-lookups)
endif()
add_test(NAME imports.program
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/import_table.py"
        --objdump "${CMAKE_OBJDUMP}" --program "$<TARGET_FILE:sensor-tilt>" ${startup_lookups})
add_test(NAME exports.standin
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/import_table.py"
        --objdump "${CMAKE_OBJDUMP}" --runtime "$<TARGET_FILE:sensor-tilt-standin>")

add_test(NAME package.contents
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/package_contents.py"
        --build "${PROJECT_BINARY_DIR}"
        --zip "${CPACK_PACKAGE_DIRECTORY}/${SENSOR_TILT_PACKAGE_NAME}.zip"
        --top "${SENSOR_TILT_PACKAGE_NAME}"
        --program "$<TARGET_FILE_NAME:sensor-tilt>"
        --launcher "${CMAKE_CROSSCOMPILING_EMULATOR}" --standin "$<TARGET_FILE:sensor-tilt-standin>")
# cpack builds the tree before it packages it: in a tree that is not up to
# date, that would relink the programs the other tests are running.
set_tests_properties(package.contents PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}"
    RUN_SERIAL ON)

# The same commit makes the same zip, wherever and whenever built, on one
# kind of file system: CPack lists a zip's entries in the order the file
# system lists the folder.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(package_preset windows-x86)
else()
    set(package_preset windows-x64)
endif()
add_test(NAME package.reproducible
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/reproducible_packages.py"
        --cmake "${CMAKE_COMMAND}" --source "${PROJECT_SOURCE_DIR}" --preset ${package_preset}
        --scratch "${PROJECT_BINARY_DIR}" --same-file-system)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # On x86 the runtime's entries are stdcall, and the import library names
    # them with that decoration: a declaration with another convention must
    # fail to link, where it would otherwise corrupt the stack at run time.
    add_executable(convention_mismatch_probe EXCLUDE_FROM_ALL convention_mismatch_probe.cpp)
    target_link_libraries(convention_mismatch_probe PRIVATE sensor_tilt::runtime)
    add_test(NAME convention.mismatch_fails_to_link
        COMMAND "${CMAKE_COMMAND}" --build "${PROJECT_BINARY_DIR}" --target convention_mismatch_probe)
    set_tests_properties(convention.mismatch_fails_to_link PROPERTIES
        PASS_REGULAR_EXPRESSION "undefined reference to `_?sensor_open'")
endif()
