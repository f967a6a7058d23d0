# SPDX-License-Identifier: Apache-2.0
# The hardening Debian builds its packages with (dpkg-buildflags'
# hardening=+all, and the stack clash and branch protection of its later
# releases), for every target of the project alike: the program, its
# runtimes and the tests' own programs, so that the tests run what users
# run. Sanitizer and fuzz builds go without: _FORTIFY_SOURCE's checked
# copies of the C library's functions get in the way of the sanitizers' own.
# The Debian package turns it off: there dpkg-buildflags own the hardening,
# and debian/rules adds what bookworm's dpkg lacks.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)
include(CMakeDependentOption)

cmake_dependent_option(SENSOR_TILT_HARDEN
    "Build with the hardening of Debian's packages (stack protector, fortified functions, read-only relocations, PIE)" ON
    "CMAKE_SYSTEM_NAME STREQUAL \"Linux\";CMAKE_CXX_COMPILER_ID MATCHES \"GNU|Clang\";NOT MINGW;NOT SENSOR_TILT_SANITIZE;NOT SENSOR_TILT_FUZZ"
    OFF)

if(NOT SENSOR_TILT_HARDEN)
    return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Newer flags, checked: stack clash protection (GCC 8, clang 11), and
# control-flow protection, each architecture's own: Intel CET on x86,
# pointer authentication and branch targets on 64-bit Arm, where GCC
# refuses -fcf-protection.
set(checked_flags -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    list(APPEND checked_flags -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    list(APPEND checked_flags -mbranch-protection=standard)
endif()
foreach(flag IN LISTS checked_flags)
    string(MAKE_C_IDENTIFIER "SENSOR_TILT_HAS${flag}" supported)
    check_cxx_compiler_flag("${flag}" ${supported})
    if(${supported})
        add_compile_options("${flag}")
    else()
        message(WARNING "SENSOR_TILT_HARDEN: ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} does not take ${flag}; the build goes without it")
    endif()
endforeach()

# Level 3 (GCC 12, clang 9 and later; glibc falls back to level 2 with an
# older compiler) also checks sizes known only at run time. The checked
# functions need the optimizer, and glibc warns without it, which -Werror
# would turn into a failed Debug build. The optimizer is on in the optimized
# configurations, and wherever the builder's own flags turn it on: Debian's
# packages build in the configuration None, with dpkg-buildflags' -O2 and
# its _FORTIFY_SOURCE=2 in CXXFLAGS. Some compilers (Ubuntu's) define a
# level of their own too, hence the -U.
string(REGEX MATCHALL "(^| )-O[0-9a-z]*" optimizer_levels " ${CMAKE_CXX_FLAGS}")
list(POP_BACK optimizer_levels last_level)
if(last_level AND NOT last_level MATCHES "-O0$")
    set(flags_optimize ON)
else()
    set(flags_optimize OFF)
endif()
set(optimized "$<OR:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<BOOL:${flags_optimize}>>")
add_compile_options("$<${optimized}:-U_FORTIFY_SOURCE>" "$<${optimized}:-D_FORTIFY_SOURCE=3>")

# Relocations read-only once the loader is done, and done at start (all of
# them), so that no writable table of function pointers is left to
# overwrite. Binding at start costs a run about 2% more instructions
# against the stand-in, and about 3% with libusb's.
add_link_options(-Wl,-z,relro,-z,now)

# Position-independent executables, so that the program's own code is
# placed at random too. Debian's compilers default to it; others may not.
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(WARNING "SENSOR_TILT_HARDEN: the linker makes no position-independent executables: ${pie_output}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
