if(SENSOR_TILT_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "SENSOR_TILT_SANITIZE needs GCC or Clang")
    endif()
    # Every finding stops the run, so a test cannot pass over one. GCC's
    # "undefined" leaves out float-to-int conversions that overflow.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow,float-divide-by-zero
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow,float-divide-by-zero)
endif()

if(SENSOR_TILT_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SENSOR_TILT_FUZZ needs clang, for libFuzzer")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-divide-by-zero
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined,float-divide-by-zero)
endif()
