// SPDX-License-Identifier: Apache-2.0
#include "firmware_reasons.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "descriptor.h"
#include "diagnostics.h"

namespace {

void keep_reason(const LookedAtFile& file, const char* why)
{
    if (file.verdict != nullptr)
        std::snprintf(file.verdict->why, sizeof file.verdict->why, "%s", why);
}

}  // namespace

FirmwareRead pass_over(const LookedAtFile& file, const char* format, ...)
{
    if (diagnosing() || (file.verdict != nullptr && formatting_texts())) {
        char why[512];
        va_list arguments;
        va_start(arguments, format);
        format_text_list(why, sizeof why, format, arguments);
        va_end(arguments);
        keep_reason(file, why);
        diagnose("firmware %s/%s: passed over: %s", file.folder, file.name, why);
    }
    return FirmwareRead::passed_over;
}

FirmwareRead failed(const LookedAtFile& file, const char* what)
{
    const int error = errno;
    const char* said = std::strerror(error);
    if (short_of_resources(error)) {
        keep_reason(file, said);
        diagnose("firmware %s/%s: the runtime is short of descriptors or memory (%s: %s)", file.folder,
                 file.name, what, said);
        return FirmwareRead::short_of_resources;
    }
    return pass_over(file, "%s: %s", what, said);
}

const char* type_name(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}
