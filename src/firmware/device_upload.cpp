// SPDX-License-Identifier: Apache-2.0
#include "device_upload.h"

#include <libusb.h>
#include <unistd.h>

#include <cstdio>

#include "audio_model.h"
#include "device_limits.h"
#include "device_reference.h"
#include "diagnostics.h"
#include "firmware_search.h"
#include "firmware_upload.h"
#include "monotonic_clock.h"
#include "runtime_statuses.h"
#include "sensor_bus.h"
#include "tool_statuses.h"
#include "usb_device.h"

namespace {

// The kernel's name of a USB device, as udev's %k gives it: the bus, "-",
// and the ports from the root hub down, "." between them.
bool parse_kernel_name(const char* name, BusPlace& place)
{
    // The loop also visits the terminating NUL, which closes the last number. "1-1.3" gives bus 1,
    // then ports 1 and 3, so depth grows by two; it has to be zero on entry.
    unsigned value = 0;
    int digits = 0;
    bool on_bus = true;
    for (const char* at = name;; ++at) {
        if (*at >= '0' && *at <= '9') {
            value = value * 10 + static_cast<unsigned>(*at - '0');
            // Testing after each digit keeps value within a byte and far from overflow. A second
            // digit that leaves value below 10 means a leading zero: "01" is refused here, while a
            // lone "0" is caught below.
            if (++digits > 3 || value > 255 || (digits == 2 && value < 10))
                return false;
            continue;
        }
        // Any character that is no digit ends a number, so this refuses an empty name, a leading
        // or doubled separator and a trailing one, as in "1-" or "1-1.".
        if (digits == 0 || value == 0)
            return false;
        if (on_bus) {
            if (*at != '-')
                return false;
            place.bus = static_cast<std::uint8_t>(value);
            on_bus = false;
        } else {
            // The bound is tested before the write, so a name with more ports than the array holds
            // is refused instead of running past its end.
            if (place.depth == static_cast<int>(sizeof place.ports))
                return false;
            place.ports[place.depth++] = static_cast<std::uint8_t>(value);
            // The end of the name is accepted only after a port, so a bus number alone, such as
            // "1", never succeeds.
            if (*at == '\0')
                return true;
            if (*at != '.')
                return false;
        }
        value = 0;
        digits = 0;
    }
}

// Returns the status it was given, so that a caller can print its one line and return in the same
// statement. The attribute has the compiler check the arguments against the format.
__attribute__((format(printf, 2, 3))) int said(int status, const char* format, ...)
{
    std::fputs("sensor-tilt-firmware: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return status;
}

// The image from the system's folders alone: no home folder, no setting of
// the environment's, whoever runs this.
FirmwareRead system_image(FirmwareImage& image, const char*& from)
{
    // The first folder that gives anything but passed_over decides, even when its result is no
    // usable image: later folders are then not tried. When all are passed over, from is left as it
    // was.
    for (const char* folder : system_firmware_folders) {
        const FirmwareRead read = read_trusted_firmware(folder, geteuid(), image);
        if (read != FirmwareRead::passed_over) {
            from = folder;
            return read;
        }
    }
    return FirmwareRead::passed_over;
}

// Words for a failed upload only: zero would fall through to the last text, which covers every
// status not tested above it.
const char* why_not_taken(sensor_status status)
{
    if (status == status_no_sensor)
        return "the sensor was unplugged";
    if (status == status_timed_out)
        return "it stopped answering, or did not come back in time";
    if (status == status_motor_not_reachable)
        return "another program took it meanwhile";
    if (status == status_library_failed)
        return "this program is short of descriptors or memory";
    return "it refused the image, left before its boot command, or came back without firmware";
}

// Each step that can end the run without sending anything comes before the upload: the scan, the
// model, the claim, the image. Those early returns leave abandoned untouched, so the caller must
// set it to false first.
int upload_at(libusb_context* usb, const char* name, const BusPlace& place, bool& abandoned)
{
    SensorScan scan = audio_device_at(usb, place);
    if (scan.found == SensorOnBus::unreadable)
        return said(tool_status::no_resources, "%s: the bus cannot be listed", name);
    if (scan.found == SensorOnBus::no_sensor)
        return said(tool_status::not_for_it, "%s: no audio device of a sensor is there", name);
    // Counts as done, so a second run on the same device succeeds without sending the image again.
    if (scan.runs_firmware)
        return said(tool_status::done, "%s: it runs its firmware already: nothing sent", name);
    switch (audio_model(usb, scan.device.get())) {
    case AudioModel::model_1473:
    case AudioModel::kinect_for_windows:
        break;
    case AudioModel::model_1414:
        return said(tool_status::not_for_it,
                    "%s: a 1414's audio device (its motor is beside it), whose firmware audios.bin is not: left "
                    "as it is", name);
    case AudioModel::not_audio:
    case AudioModel::unknown:
        return said(tool_status::not_for_it,
                    "%s: neither a 1473's (no hub 045e:02c2 above or beside it) nor a Kinect for Windows' audio "
                    "device: left as it is", name);
    }
    UsbDevice audio;
    // The claim first: a device that another program holds is its to upload into.
    const sensor_status opened = audio.claim(usb, scan.device.get());
    if (opened == status_no_permission)
        return said(tool_status::held, "%s: this user may not open it: left as it is", name);
    if (opened == status_library_failed)
        return said(tool_status::no_resources, "%s: this program is short of descriptors or memory", name);
    // The two statuses with a reason of their own are tested first; every other failure to claim
    // ends here.
    if (opened != 0)
        return said(tool_status::held, "%s: another program holds it, or it has left: left as it is", name);
    FirmwareImage image;
    const char* from = nullptr;
    const FirmwareRead found = system_image(image, from);
    if (found == FirmwareRead::short_of_resources)
        return said(tool_status::no_resources, "%s: this program is short of descriptors or memory", name);
    // The text names exactly two folders by index, so it must change along with
    // system_firmware_folders.
    if (found != FirmwareRead::trusted)
        return said(tool_status::no_image,
                    "%s: no audios.bin in %s or %s passed the checks (sensor-tilt-firmware check says why): left "
                    "as it is", name, system_firmware_folders[0], system_firmware_folders[1]);
    DeviceReference running;
    // The limit is a point in time, not a duration. It is computed after the claim and the reading
    // of the image, so neither uses up the upload's time.
    const sensor_status uploaded = upload_firmware(usb, audio, image, monotonic_ms() + open_limit_ms, running);
    // Read before either outcome returns, because the caller needs it after success and failure
    // alike to decide whether libusb may be shut down.
    abandoned = audio.abandoned();
    if (uploaded == 0)
        return said(tool_status::done, "%s: %s/audios.bin uploaded: it runs its firmware", name, from);
    if (uploaded == status_library_failed)
        return said(tool_status::no_resources, "%s: the upload failed: %s", name, why_not_taken(uploaded));
    return said(tool_status::refused, "%s: the upload failed: %s", name, why_not_taken(uploaded));
}

}  // namespace

int upload_into(const char* device)
{
    BusPlace place;
    if (!parse_kernel_name(device, place))
        return said(tool_status::usage, "%s: not a USB device's kernel name (such as 1-1.3)", device);
    start_diagnostics();
    // There is no context yet, so the handler is set globally; being in place before libusb_init,
    // it also gets the messages of the start itself.
    libusb_set_log_cb(nullptr, diagnose_libusb_message, LIBUSB_LOG_CB_GLOBAL);
    libusb_context* usb = nullptr;
    if (libusb_init(&usb) != 0)
        return said(tool_status::no_resources, "%s: libusb could not start", device);
    bool abandoned = false;
    // The scan, the claimed device and the references inside upload_at are destroyed when it
    // returns, which has to happen before libusb_exit ends the context they came from.
    const int status = upload_at(usb, device, place, abandoned);
    // A transfer the kernel may still write to keeps libusb's context, to the end.
    if (!abandoned)
        libusb_exit(usb);
    return status;
}
