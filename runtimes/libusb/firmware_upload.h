// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_UPLOAD_H

#include <libusb.h>

#include <cstdint>

#include "bounded_transfer.h"
#include "device_limits.h"
#include "device_reference.h"
#include "firmware_image.h"
#include "sensor_bus.h"
#include "sensor_tilt/sensor_runtime.h"

// The audio firmware upload into an audio device in its boot state, over
// the session's libusb context: for each page of the image (at most 16 KiB,
// header included) a command, the page in 512-byte chunks and the device's
// reply; then the boot command and its reply; then the wait for the device
// that comes back running the firmware. The transfers run one at a time,
// each bounded (bounded_transfer.h), and the device leaving the bus is seen
// between two slices. The object owns its handle to
// the device and releases it in one place, its destructor: the claim is
// held until the device has left the bus after its boot command, so that no
// other program writes into a device that has taken one.
//
// A program stopped during an upload (a signal, SIGKILL) may leave the
// bootloader in the middle of a page, with a reply no one read, or with an
// endpoint halted. So each upload first clears the halts and reads and
// drops any stale reply; a stale boot reply, once read, boots the device,
// which then comes back running the firmware it was given. Every command
// carries a tag of its own, new to the device (the first from the clock),
// so that a reply that comes later still, with another tag, is known for a
// stale one and dropped. A half-written page shows only once the device
// answers out of step (a page's data taken for a command, or a command and
// its page taken for the old page's data, which only the old page's reply
// answers): only then, as the kernel alone bounds a reset, is the device
// reset, its halts cleared, its replies drained again, and the upload
// started again.
class FirmwareUpload {
public:
    FirmwareUpload(libusb_context* usb, libusb_device* device);
    FirmwareUpload(const FirmwareUpload&) = delete;
    FirmwareUpload& operator=(const FirmwareUpload&) = delete;
    ~FirmwareUpload();

    // Opens the device and claims it: 0, or why not (claimed_device.h).
    sensor_status open();

    // Uploads the image and waits for the device that comes back running
    // it, at the same place, the whole by the deadline until_ms: 0 with that
    // device in running, or why not.
    sensor_status run(const FirmwareImage& image, std::int64_t until_ms, DeviceReference& running);

    // Whether a transfer never came back from its cancellation: the kernel
    // may still write to it, so it, its buffer and the handle stay as they
    // are, and libusb's context must outlive the program's use of it.
    bool abandoned() const { return abandoned_; }

private:
    enum class Step { done, refused, out_of_step, silent, out_of_time, left, taken, no_resources, booted };

    Step drain_before_upload();
    Step put_in_step();
    Step reopen_after_reset();
    Step drain_replies();
    Step upload(const FirmwareImage& image);
    Step send_command(std::uint32_t tag, std::uint32_t length, std::uint32_t command, std::uint32_t address);
    Step send_page(const unsigned char* page, std::size_t length);
    Step await_reply(std::uint32_t tag);
    Step transfer(const char* what, unsigned char endpoint, int length, int& actual,
                  std::int64_t silence_limit_ms = answer_limit_ms);
    Step left();
    sensor_status failure(Step step);
    sensor_status departure();
    sensor_status await_return(DeviceReference& running);

    libusb_context* usb_;
    DeviceReference device_;
    BusPlace place_;
    libusb_device_handle* handle_ = nullptr;
    BoundedTransfer* transfer_ = nullptr;  // the run's: one chunk at a time
    bool abandoned_ = false;               // a transfer never came back from its cancellation
    std::int64_t until_ms_ = 0;
    std::int64_t left_at_ms_ = -1;  // when the device was seen gone, on the monotonic clock
    std::uint32_t next_tag_ = 0;    // the next command's: from the clock, then one more each command
    int drained_ = 0;               // stale replies the last drain read
};

#endif
