// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstring>

#include "device_upload.h"
#include "firmware_check.h"
#include "tool_statuses.h"

namespace {

int usage()
{
    std::fputs("usage: sensor-tilt-firmware check [FILE]\n"
               "       sensor-tilt-firmware upload DEVICE\n",
               stderr);
    return tool_status::usage;
}

}  // namespace

int main(int argc, char** argv)
{
    // argc counts the program's name too. Without a file, the null pointer selects the search
    // through the runtime's places; "upload" without a device, or any extra argument, falls
    // through to the usage text.
    if (argc == 2 && std::strcmp(argv[1], "check") == 0)
        return check_firmware(nullptr);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return check_firmware(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "upload") == 0)
        return upload_into(argv[2]);
    return usage();
}
