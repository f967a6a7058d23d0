# SPDX-License-Identifier: Apache-2.0
# Where the tree was built changes no byte of what it makes: debug
# information and the like name our files relative to the top of the source
# tree or of the build tree. A release build writes no path anyway; this
# keeps the packages the same for a build with debug information, whose
# build id (which stripping keeps) is a digest of that information too. The
# build tree may lie inside the source tree: GCC and clang take the last
# prefix that matches.
#
# -Wdate-time: the time of the build, through __DATE__ or __TIME__, would
# make every build differ (an error where warnings are).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=" -Wdate-time)
endif()
