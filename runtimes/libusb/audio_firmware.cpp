// SPDX-License-Identifier: Apache-2.0
#include "audio_firmware.h"

#include <libusb.h>

// In its boot state the audio device shows one interface; with its
// firmware running, two.
AudioFirmware audio_firmware(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return AudioFirmware::unreadable;
    const bool running = config->bNumInterfaces >= 2;
    libusb_free_config_descriptor(config);
    return running ? AudioFirmware::running : AudioFirmware::boot_state;
}
