// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_SEARCH_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_SEARCH_H

#include "firmware_image.h"
#include "firmware_trust.h"

// The folders that hold the system's image, for every user: the last two
// places the runtime looks, and the only ones a service uploads from.
constexpr const char* system_firmware_folders[] = {"/usr/local/share/libfreenect", "/usr/share/libfreenect"};

// The places the runtime looks for audios.bin, in its order (below), as
// this process's environment gives them: a place left out is nullptr.
// setting is LIBFREENECT_FIRMWARE_PATH as it is, absolute or not.
class FirmwareFolders {
public:
    FirmwareFolders();
    FirmwareFolders(const FirmwareFolders&) = delete;
    FirmwareFolders& operator=(const FirmwareFolders&) = delete;

    const char* setting = nullptr;
    const char* folders[4] = {};

private:
    char home_folder_[4096] = "";
};

// The first trusted image in the places the owner may put it, in this order:
// the folder named by $LIBFREENECT_FIRMWARE_PATH when that is an absolute
// path, ~/.libfreenect, /usr/local/share/libfreenect, /usr/share/libfreenect.
// Never the working folder, nor any relative path: whoever may write there
// would choose what the sensor runs. A shortage of the program's ends the
// search there.
FirmwareRead find_audio_firmware(FirmwareImage& image);

#endif
