// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_FIRMWARE_REASONS_H
#define SENSOR_TILT_LIBUSB_FIRMWARE_REASONS_H

#include <sys/types.h>

#include <cstddef>

enum class FirmwareRead {
    trusted,             // the image is read, and trusted
    passed_over,         // no such file, or one that is not to be trusted or booted
    short_of_resources,  // the program ran out of descriptors or memory looking for it
};

// What a caller that reports on a file is told of it: why it was passed
// over, or, taken, what it holds, and the file's size.
struct FirmwareVerdict {
    char text[512] = "";
    std::size_t file_size = 0;
};

// The file looked at, for what the owner is told of it, and where a caller
// that asked wants its verdict.
struct LookedAtFile {
    const char* path;
    FirmwareVerdict* verdict;
};

// Says why the file is passed over, where the owner asked (diagnostics)
// or the caller did (its verdict), and passes it over.
FirmwareRead pass_over(const LookedAtFile& file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Says what the file holds, where the owner or the caller asked, and takes
// it: trusted.
FirmwareRead take(const LookedAtFile& file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What a failed call says of the file, errno as the call left it: short
// of resources, or passed over.
FirmwareRead failed(const LookedAtFile& file, const char* what);

// What kind of file the mode says it is, for the reasons.
const char* type_name(mode_t mode);

#endif
