#ifndef SENSOR_TILT_FREENECT_FIRMWARE_LOADER_H
#define SENSOR_TILT_FREENECT_FIRMWARE_LOADER_H

#include "deadline.h"

// Whether libfreenect would find audios.bin, the audio firmware, where it
// looks: $LIBFREENECT_FIRMWARE_PATH, the working folder, ~/.libfreenect,
// /usr/local/share/libfreenect, /usr/share/libfreenect, ../Resources.
bool audio_firmware_found();

enum class FirmwareLoad {
    finished,        // libfreenect tried to upload the firmware
    timed_out,       // the device stopped answering during the upload
    could_not_start, // no process could be started for it
};

// Lets libfreenect upload the audio device's firmware (audios.bin), which
// it does while opening the audio device in its boot state. libfreenect's
// transfers wait for ever, so the upload runs in a child process that is
// killed at the deadline: the kernel then cancels its transfers and frees
// the device, which no thread of ours could do safely.
//
// Call it with no libusb context of this process open, so that the child
// starts from a process with one thread.
FirmwareLoad load_audio_firmware(const Deadline& deadline);

#endif
