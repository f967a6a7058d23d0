// SPDX-License-Identifier: Apache-2.0
#include "firmware_check.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "firmware_search.h"
#include "tool_statuses.h"

namespace {

struct KnownImage {
    std::size_t size;
    const char* sensor;
    const char* model;
};

// The two images known, by their files' sizes.
constexpr KnownImage known_images[] = {
    {512544, "a 1473", "a 1473 (Kinect for Xbox 360), the image of the Xbox 360 system update"},
    {185856, "a Kinect for Windows", "a Kinect for Windows, the image of the vendor's runtime"},
};

// "no known image has its size (512544 bytes for a 1473, 185856 for ...)".
void unknown_size_text(char* text, std::size_t room)
{
    std::size_t at = static_cast<std::size_t>(std::snprintf(text, room, "no known image has its size ("));
    const char* unit = " bytes";
    for (const KnownImage& known : known_images) {
        if (at < room)
            at += static_cast<std::size_t>(std::snprintf(text + at, room - at, "%s%zu%s for %s",
                                                         known.size == known_images[0].size ? "" : ", ",
                                                         known.size, unit, known.sensor));
        unit = "";
    }
    if (at < room)
        std::snprintf(text + at, room - at, ")");
}

const char* model_by_size(std::size_t size)
{
    for (const KnownImage& known : known_images)
        if (known.size == size)
            return known.model;
    return nullptr;
}

void say_usable(const char* path, const FirmwareImage& image, const FirmwareVerdict& verdict, const char* then)
{
    const char* model = model_by_size(verdict.file_size);
    char unknown[160];
    unknown_size_text(unknown, sizeof unknown);
    std::printf("%s: usable: a %zu-byte file, an image of %zu bytes loaded at 0x%08x, booting at 0x%08x; %s%s%s\n",
                path, verdict.file_size, image.size(), static_cast<unsigned>(image.load_address()),
                static_cast<unsigned>(image.boot_address()), model != nullptr ? "by its size, for " : "",
                model != nullptr ? model : unknown,
                then);
}

// One file, as the runtime reads it from its folder.
FirmwareRead check_one(const char* folder, const char* name, const char* shown, const char* then)
{
    FirmwareImage image;
    FirmwareVerdict verdict;
    const FirmwareRead read = read_trusted_file(folder, name, geteuid(), image, &verdict);
    if (read == FirmwareRead::trusted)
        say_usable(shown, image, verdict, then);
    else if (read == FirmwareRead::short_of_resources)
        std::printf("%s: not checked: this program is short of descriptors or memory (%s)\n", shown, verdict.why);
    else
        std::printf("%s: refused: %s\n", shown, verdict.why);
    return read;
}

int status_of(FirmwareRead read)
{
    switch (read) {
    case FirmwareRead::trusted:
        return tool_status::done;
    case FirmwareRead::passed_over:
        return tool_status::refused;
    case FirmwareRead::short_of_resources:
        break;
    }
    return tool_status::no_resources;
}

// The file named, in the folder that holds it: the working folder's real
// path for a name without one, as the runtime's checks walk from /.
int check_file(const char* file)
{
    char folder[PATH_MAX];
    const char* slash = std::strrchr(file, '/');
    const char* name = slash != nullptr ? slash + 1 : file;
    if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        std::printf("%s: refused: it names a folder, not a file\n", file);
        return tool_status::refused;
    }
    std::size_t length = 0;
    if (file[0] != '/') {
        if (getcwd(folder, sizeof folder) == nullptr) {
            std::printf("%s: refused: the working folder has no path this program can read\n", file);
            return tool_status::refused;
        }
        length = std::strlen(folder);
    }
    const std::size_t given = slash != nullptr ? static_cast<std::size_t>(slash - file) : 0;
    if (length + 1 + given + 1 > sizeof folder) {
        std::printf("%s: refused: the path is too long\n", file);
        return tool_status::refused;
    }
    if (slash != nullptr) {
        folder[length++] = '/';
        std::memcpy(folder + length, file, given);
        length += given;
    }
    folder[length] = '\0';
    if (length == 0)
        std::strcpy(folder, "/");
    return status_of(check_one(folder, name, file, ""));
}

int check_search()
{
    const FirmwareFolders places;
    if (places.setting != nullptr && places.setting[0] != '/')
        std::printf("LIBFREENECT_FIRMWARE_PATH=%s: not looked in: not an absolute path\n", places.setting);
    const char* used = nullptr;
    bool short_of_resources = false;
    for (const char* folder : places.folders) {
        if (folder == nullptr)
            continue;
        char shown[4096 + 1 + sizeof firmware_name];
        std::snprintf(shown, sizeof shown, "%s/%s", folder, firmware_name);
        if (used != nullptr || short_of_resources) {
            std::printf("%s: not looked at: %s\n", shown,
                        used != nullptr ? "the runtime takes the one above" : "the runtime's search ends above");
            continue;
        }
        const FirmwareRead read = check_one(folder, firmware_name, shown, "; the runtime takes this one");
        if (read == FirmwareRead::trusted)
            used = folder;
        else if (read == FirmwareRead::short_of_resources)
            short_of_resources = true;
    }
    if (used != nullptr)
        return tool_status::done;
    if (short_of_resources)
        return tool_status::no_resources;
    std::printf("no image the runtime would use\n");
    return tool_status::refused;
}

}  // namespace

int check_firmware(const char* file)
{
    format_texts();
    const int status = file != nullptr ? check_file(file) : check_search();
    return std::fflush(stdout) == 0 ? status : tool_status::no_resources;
}
