if(SENSOR_TILT_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "SENSOR_TILT_SANITIZE needs GCC or Clang")
    endif()
    # Every finding stops the run, so a test cannot pass over one.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
