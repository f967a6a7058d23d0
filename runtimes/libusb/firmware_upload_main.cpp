// SPDX-License-Identifier: Apache-2.0
// sensor-tilt-firmware-upload: the runtime's helper that lets libfreenect
// upload audios.bin into the first sensor's audio device, waiting in its boot
// state. It runs as a process of its own because libfreenect's transfers
// wait for ever: the runtime kills it when the device falls silent, and the
// kernel then cancels its transfers and frees the device.
//
// Each time libusb reaps a transfer (the device answered, or failed to) it
// writes a byte to descriptor 3, which the runtime reads as "the device is
// still answering". The runtime started it with the request that the kernel
// kill it when the runtime's process ends.

#include <fcntl.h>
#include <libfreenect.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "firmware_upload_helper.h"
#include "quiet_freenect.h"

namespace {

void report_progress(libusb_context*, enum libusb_log_level, const char* message)
{
    // libusb's debug log has a line for every URB it reaps, with its type
    // and status. This ties the helper to libusb's own wording: the tests'
    // slow bootloader, whose upload outlasts the silence limit, shows at
    // once if that wording changes.
    if (std::strstr(message, "urb type=") != nullptr) {
        const char answered = 'a';
        // Non-blocking: a runtime slow to read loses a report, not the upload.
        [[maybe_unused]] const ssize_t written = write(upload_progress_fd, &answered, 1);
    }
}

void stop_on_failure(freenect_context*, freenect_loglevel, const char*)
{
    // libfreenect only logs a failed upload and carries on, and its open
    // succeeds whatever happened: a failure logged is the only sign, and
    // there is no point in waiting for a device that did not take its
    // firmware.
    _exit(upload_refused);
}

void discard_message(libusb_context*, enum libusb_log_level, const char*) {}

}  // namespace

int main()
{
    fcntl(upload_progress_fd, F_SETFL, O_NONBLOCK);

    // A LIBUSB_DEBUG setting of the user's would override the log level the
    // progress reports need.
    unsetenv("LIBUSB_DEBUG");
    libusb_set_log_cb(nullptr, discard_message, LIBUSB_LOG_CB_GLOBAL);
    libusb_context* usb = nullptr;
    if (libusb_init(&usb) != 0)
        return upload_not_started;
    libusb_set_log_cb(usb, report_progress, LIBUSB_LOG_CB_CONTEXT);
    libusb_set_option(usb, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_DEBUG);

    freenect_context* freenect = start_quiet_freenect(FREENECT_DEVICE_AUDIO, usb, stop_on_failure);
    if (freenect == nullptr) {
        libusb_exit(usb);
        return upload_not_started;
    }
    freenect_device* audio = nullptr;
    if (freenect_open_device(freenect, &audio, 0) == 0)
        freenect_close_device(audio);
    freenect_shutdown(freenect);
    libusb_exit(usb);
    return upload_ended;
}
