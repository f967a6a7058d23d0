// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_SEARCH_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_SEARCH_H

#include <cstddef>

#include "firmware_image.h"
#include "firmware_trust.h"

// The folders that hold the system's image, for every user: the last two
// places the runtime looks, and the only ones a service uploads from.
constexpr const char* system_firmware_folders[] = {"/usr/local/share/libfreenect", "/usr/share/libfreenect"};

// The folders the runtime looks in for audios.bin, in its order (below), as
// this process's environment gives them.
class FirmwareFolders {
public:
    FirmwareFolders();
    FirmwareFolders(const FirmwareFolders&) = delete;
    FirmwareFolders& operator=(const FirmwareFolders&) = delete;

    const char* const* begin() const { return folders_; }
    const char* const* end() const { return folders_ + count_; }

    // LIBFREENECT_FIRMWARE_PATH where it is not an absolute path: not
    // looked in.
    const char* ignored_setting = nullptr;

private:
    const char* folders_[4] = {};
    std::size_t count_ = 0;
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
