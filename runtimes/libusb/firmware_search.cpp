// SPDX-License-Identifier: Apache-2.0
#include "firmware_search.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics.h"

// Lists the folders that may hold audios.bin, then tries each in turn until one gives something
// other than passed_over. The list keeps pointers into the environment and into its own
// home_folder_, so the environment must not change while it is in use.
FirmwareFolders::FirmwareFolders()
{
    const char* setting = std::getenv("LIBFREENECT_FIRMWARE_PATH");
    if (setting != nullptr && setting[0] == '/')
        folders_[count_++] = setting;
    else
        ignored_setting = setting;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        const int length = std::snprintf(home_folder_, sizeof home_folder_, "%s/.libfreenect", home);
        // snprintf returns the length the whole path needs, so 4096 or more means it was cut and
        // would name another folder.
        if (length > 0 && static_cast<std::size_t>(length) < sizeof home_folder_)
            folders_[count_++] = home_folder_;
    }
    // At most two entries precede these two, which fills folders_.
    for (const char* folder : system_firmware_folders)
        folders_[count_++] = folder;
}

FirmwareRead find_audio_firmware(FirmwareImage& image)
{
    const uid_t user = geteuid();
    const FirmwareFolders folders;
    const DiagnosedPhase phase("the firmware search");
    if (folders.ignored_setting != nullptr)
        diagnose("firmware: LIBFREENECT_FIRMWARE_PATH=%s passed over: not an absolute path", folders.ignored_setting);
    for (const char* folder : folders) {
        const FirmwareRead read = read_trusted_firmware(folder, user, image);
        // Short of descriptors or memory, the search would pass over a good
        // image for a reason of the program's: it says so instead.
        if (read != FirmwareRead::passed_over)
            return read;
    }
    diagnose("firmware: no audios.bin passed the checks");
    return FirmwareRead::passed_over;
}
