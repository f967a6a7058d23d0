// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_LATE_BOUND_H
#define SENSOR_TILT_LIBUSB_LATE_BOUND_H

#include <dlfcn.h>

#include <cstring>

// A function that only a rare path calls (the diagnostics, the look-ups of
// a firmware file's owner and group, a link in its path), looked up when
// it is first needed rather than bound by the loader at every start: the
// runtime is linked to bind its imports at load (-z now), and each import
// costs every run the loader's search, about 700 instructions, where the
// whole run beyond the minimal libusb program's is a few tens of
// thousands. A look-up that fails gives nullptr: the caller treats it as
// the function failing.
template <typename Function>
Function* late_bound(const char* name)
{
    void* const found = dlsym(RTLD_DEFAULT, name);
    Function* function = nullptr;
    static_assert(sizeof function == sizeof found);
    std::memcpy(&function, &found, sizeof function);
    return function;
}

#endif
