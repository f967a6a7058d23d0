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

// Turns the outcome of looking at a firmware file into a FirmwareRead, giving the reason on the
// way. pass_over and take send their text through say, which puts it in the caller's verdict,
// where there is one, and in a diagnostic line. With no texts wanted, say does neither and only
// the result is left. failed reports a shortage itself and hands any other errno to pass_over.
void keep_text(const LookedAtFile& file, const char* text)
{
    if (file.verdict != nullptr)
        std::snprintf(file.verdict->text, sizeof file.verdict->text, "%s", text);
}

void say(const LookedAtFile& file, FirmwareRead read, const char* format, va_list arguments)
{
    if (!formatting_texts())
        return;
    char text[512];
    // Formatted once for both uses, since a va_list cannot be read again after vsnprintf has
    // consumed it.
    format_text_list(text, sizeof text, format, arguments);
    keep_text(file, text);
    diagnose("firmware %s: %s: %s", file.path, read == FirmwareRead::trusted ? "taken" : "passed over", text);
}

}  // namespace

FirmwareRead pass_over(const LookedAtFile& file, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    say(file, FirmwareRead::passed_over, format, arguments);
    va_end(arguments);
    return FirmwareRead::passed_over;
}

FirmwareRead take(const LookedAtFile& file, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    say(file, FirmwareRead::trusted, format, arguments);
    va_end(arguments);
    return FirmwareRead::trusted;
}

FirmwareRead failed(const LookedAtFile& file, const char* what)
{
    // Kept before any other call can overwrite errno.
    const int error = errno;
    const char* said = std::strerror(error);
    if (short_of_resources(error)) {
        // Unlike say, this fills the verdict even when no texts are wanted.
        keep_text(file, said);
        diagnose("firmware %s: the runtime is short of descriptors or memory (%s: %s)", file.path, what, said);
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
    if (S_ISREG(mode))
        return "a regular file";
    return "of an unknown type";
}
