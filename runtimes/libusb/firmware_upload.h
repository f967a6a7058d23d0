// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H

#include <libusb.h>

#include <cstdint>

#include "bounded_transfer.h"
#include "firmware_image.h"
#include "running_time.h"
#include "sensor_bus.h"
#include "sensor_tilt/sensor_runtime.h"

enum class UploadOutcome {
    booted,         // the device took every page and answered the boot command
    refused,        // a command or page was not taken, or a reply was not the one wanted
    silent,         // the device stopped answering for the answer limit
    out_of_time,    // the upload was still going at the time limit
    device_left,    // the device left the bus before it answered the boot command; parts of the sensor remain
    sensor_left,    // the same, and nothing of the sensor is left on the bus
    no_resources,   // the runtime ran short of memory for a transfer
};

// The audio firmware upload into an audio device in its boot state, over
// the session's libusb context: for each page of the image (at most 16 KiB,
// header included) a command, the page in 512-byte chunks and the device's
// reply; then the boot command and its reply. The transfers run one at a
// time, each bounded (bounded_transfer.h): a silence is counted on the
// running clock, and the device leaving the bus is seen between two slices. The object owns its
// handle to the device and releases it in one place, its destructor.
class FirmwareUpload {
public:
    FirmwareUpload(libusb_context* usb, libusb_device* device);
    FirmwareUpload(const FirmwareUpload&) = delete;
    FirmwareUpload& operator=(const FirmwareUpload&) = delete;
    ~FirmwareUpload();

    // Opens the device and claims it: 0, or why not (claimed_device.h).
    sensor_status open();

    // Uploads the image, counting its waits on the clock, within the limit.
    UploadOutcome run(const FirmwareImage& image, RunningTime& clock, std::int64_t limit_ms);

    // Whether a transfer never came back from its cancellation: the kernel
    // may still write to it, so it, its buffer and the handle stay as they
    // are, and libusb's context must outlive the program's use of it.
    bool abandoned() const { return abandoned_; }

private:
    enum class Step { done, refused, silent, out_of_time, left, no_resources };

    UploadOutcome upload(const FirmwareImage& image);
    Step send_command(std::uint32_t tag, std::uint32_t length, std::uint32_t command, std::uint32_t address);
    Step send_page(const unsigned char* page, std::size_t length);
    Step await_reply(std::uint32_t tag);
    Step transfer(unsigned char endpoint, int length, int& actual);
    UploadOutcome departure();
    UploadOutcome outcome(Step step);

    libusb_context* usb_;
    libusb_device* device_;  // referenced while the object lives
    BusPlace place_;
    libusb_device_handle* handle_ = nullptr;
    BoundedTransfer* transfer_ = nullptr;  // the run's: one chunk at a time
    bool abandoned_ = false;               // a transfer never came back from its cancellation
    RunningTime* clock_ = nullptr;
    std::int64_t limit_ms_ = 0;
};

#endif
