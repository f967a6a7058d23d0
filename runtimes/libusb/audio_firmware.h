// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_AUDIO_FIRMWARE_H
#define SENSOR_TILT_LIBUSB_AUDIO_FIRMWARE_H

struct libusb_device;

// Whether an audio device runs its firmware or waits in its boot state for
// it (or its configuration cannot be read).
enum class AudioFirmware { unreadable, boot_state, running };
AudioFirmware audio_firmware(libusb_device* device);

#endif
