// SPDX-License-Identifier: Apache-2.0
#include "quiet_freenect.h"

#include <libfreenect.h>

namespace {

// Starts a libfreenect context on the caller's libusb context, then sets where its messages go and
// which subdevices it may open.
void discard_log(freenect_context*, freenect_loglevel, const char*) {}

}  // namespace

freenect_context* start_quiet_freenect(freenect_device_flags parts, libusb_context* usb, freenect_log_cb messages)
{
    freenect_context* context = nullptr;
    if (freenect_init(&context, usb) < 0)
        return nullptr;
    freenect_set_log_callback(context, messages != nullptr ? messages : discard_log);
    // Without a callback the level drops too, so fewer messages reach discard_log.
    freenect_set_log_level(context, messages != nullptr ? FREENECT_LOG_ERROR : FREENECT_LOG_FATAL);
    freenect_select_subdevices(context, parts);
    return context;
}
