// SPDX-License-Identifier: Apache-2.0
#include "firmware_search.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics.h"

namespace {

bool absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

}  // namespace

FirmwareFolders::FirmwareFolders()
{
    setting = std::getenv("LIBFREENECT_FIRMWARE_PATH");
    folders[0] = absolute(setting) ? setting : nullptr;
    const char* home = std::getenv("HOME");
    if (absolute(home)) {
        const int length = std::snprintf(home_folder_, sizeof home_folder_, "%s/.libfreenect", home);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof home_folder_)
            folders[1] = home_folder_;
    }
    folders[2] = system_firmware_folders[0];
    folders[3] = system_firmware_folders[1];
}

FirmwareRead find_audio_firmware(FirmwareImage& image)
{
    const uid_t user = geteuid();
    const FirmwareFolders places;
    const DiagnosedPhase phase("the firmware search");
    if (places.setting != nullptr && !absolute(places.setting))
        diagnose("firmware: LIBFREENECT_FIRMWARE_PATH=%s passed over: not an absolute path", places.setting);
    for (const char* folder : places.folders) {
        if (!absolute(folder))
            continue;
        const FirmwareRead read = read_trusted_firmware(folder, user, image);
        // Short of descriptors or memory, the search would pass over a good
        // image for a reason of the program's: it says so instead.
        if (read != FirmwareRead::passed_over)
            return read;
    }
    diagnose("firmware: no audios.bin passed the checks");
    return FirmwareRead::passed_over;
}
