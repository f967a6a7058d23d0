// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_AUDIO_MODEL_H
#define SENSOR_TILT_LIBUSB_AUDIO_MODEL_H

#include <libusb.h>

// Which sensor an audio device belongs to, and so whether audios.bin is its
// firmware: a Kinect for Windows by its own id; an 045e:02ad by its
// sensor's other parts, for a 1414's shares that id and waits in its boot
// state for another firmware. A motor device 02b0 in its sensor makes it a
// 1414's; the hub 02c2 above it, or beside it under the sensor's hub, a
// 1473's; neither, unknown (a 1414 whose motor has not enumerated yet looks
// so): only a model known for sure is given audios.bin.
enum class AudioModel {
    not_audio,           // not an audio device of a sensor
    model_1414,          // its motor device is beside it
    model_1473,          // its hub 02c2 is above or beside it
    kinect_for_windows,  // one of its own audio ids
    unknown,             // 02ad with neither beside it
};

// Lists the bus; a bus that cannot be listed gives unknown for 02ad.
AudioModel audio_model(libusb_context* usb, libusb_device* device);

#endif
