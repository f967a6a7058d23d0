# SPDX-License-Identifier: Apache-2.0
if(SENSOR_TILT_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "SENSOR_TILT_SANITIZE needs GCC or Clang")
    endif()
    # GCC's "undefined" leaves out float-to-int conversions that overflow.
    set(sensor_tilt_sanitizers address,undefined,float-cast-overflow,float-divide-by-zero)
endif()

if(SENSOR_TILT_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SENSOR_TILT_FUZZ needs clang, for libFuzzer")
    endif()
    # clang's "undefined" covers float-to-int conversions already.
    set(sensor_tilt_sanitizers address,undefined,float-divide-by-zero)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(sensor_tilt_sanitizers)
    # Every finding stops the run, so a test cannot pass over one.
    add_compile_options(-fsanitize=${sensor_tilt_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${sensor_tilt_sanitizers})
endif()
