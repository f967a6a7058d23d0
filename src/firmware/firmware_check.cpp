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
static_assert(sizeof known_images / sizeof known_images[0] == 2, "the text of an unknown size names two");

// What the runtime says of the image it takes, and which sensor its size is
// known for.
void say_usable(const char* shown, const FirmwareVerdict& verdict, const char* then)
{
    std::printf("%s: usable: %s; ", shown, verdict.text);
    for (const KnownImage& known : known_images)
        if (known.size == verdict.file_size) {
            std::printf("by its size, for %s%s\n", known.model, then);
            return;
        }
    std::printf("no known image has its size (%zu bytes for %s, %zu for %s)%s\n", known_images[0].size,
                known_images[0].sensor, known_images[1].size, known_images[1].sensor, then);
}

// One file, as the runtime reads it: what is said of it, and the tool's
// status.
int check_one(const char* path, const char* shown, const char* then)
{
    FirmwareImage image;
    FirmwareVerdict verdict;
    const FirmwareRead read = read_trusted_file(path, geteuid(), image, &verdict);
    if (read == FirmwareRead::trusted) {
        say_usable(shown, verdict, then);
        return tool_status::done;
    }
    if (read == FirmwareRead::short_of_resources) {
        std::printf("%s: not checked: this program is short of descriptors or memory (%s)\n", shown, verdict.text);
        return tool_status::no_resources;
    }
    std::printf("%s: refused: %s\n", shown, verdict.text);
    return tool_status::refused;
}

// The file named: a name without a folder's path is the working folder's,
// as the runtime's checks walk from /.
int check_file(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    const char* name = slash != nullptr ? slash + 1 : file;
    if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        std::printf("%s: refused: it names a folder, not a file\n", file);
        return tool_status::refused;
    }
    if (file[0] == '/')
        return check_one(file, file, "");
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) {
        std::printf("%s: refused: the working folder has no path this program can read\n", file);
        return tool_status::refused;
    }
    // A path cut short here is longer than the runtime walks, and refused.
    char path[2 * PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s", folder, file);
    return check_one(path, file, "");
}

// Each place the runtime looks, in its order, as far as its search goes.
int check_search()
{
    const FirmwareFolders folders;
    if (folders.ignored_setting != nullptr)
        std::printf("LIBFREENECT_FIRMWARE_PATH=%s: not looked in: not an absolute path\n", folders.ignored_setting);
    int status = tool_status::refused;
    const char* search_ended = nullptr;  // why the places after are not looked at
    for (const char* folder : folders) {
        char path[PATH_MAX + sizeof firmware_name];
        std::snprintf(path, sizeof path, "%s/%s", folder, firmware_name);
        if (search_ended != nullptr) {
            std::printf("%s: not looked at: %s\n", path, search_ended);
            continue;
        }
        status = check_one(path, path, "; the runtime takes this one");
        if (status == tool_status::done)
            search_ended = "the runtime takes the one above";
        else if (status == tool_status::no_resources)
            search_ended = "the runtime's search ends above";
    }
    if (status == tool_status::refused)
        std::printf("no image the runtime would use\n");
    return status;
}

}  // namespace

int check_firmware(const char* file)
{
    format_texts();
    const int status = file != nullptr ? check_file(file) : check_search();
    return std::fflush(stdout) == 0 ? status : tool_status::no_resources;
}
