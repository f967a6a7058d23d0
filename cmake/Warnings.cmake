# SPDX-License-Identifier: Apache-2.0
# Warnings for the project's own targets, linked PRIVATE so that they never
# reach anyone who builds against them.
add_library(sensor_tilt_warnings INTERFACE)
add_library(sensor_tilt::warnings ALIAS sensor_tilt_warnings)
target_compile_options(sensor_tilt_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow>
    $<$<AND:$<CXX_COMPILER_ID:GNU,Clang>,$<BOOL:${SENSOR_TILT_WERROR}>>:-Werror>
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /permissive->
    $<$<AND:$<CXX_COMPILER_ID:MSVC>,$<BOOL:${SENSOR_TILT_WERROR}>>:/WX>)
