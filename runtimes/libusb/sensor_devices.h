// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_SENSOR_DEVICES_H
#define SENSOR_TILT_LIBUSB_SENSOR_DEVICES_H

#include <cstdint>

// Every USB device of a sensor that the runtime knows, by product id. The
// package's udev rule grants the person at the desk the devices this table
// says the runtime opens (a test holds the two together).
constexpr std::uint16_t sensor_vendor = 0x045e;  // Microsoft

enum class SensorPart {
    motor,  // model 1414's motor device: the motor's commands go to it
    audio,  // the audio device: newer models' motor commands go through it
    other,  // a camera or a hub: part of a sensor, but nothing moves the motor
};

struct SensorDevice {
    std::uint16_t product;
    SensorPart part;
};

constexpr SensorDevice sensor_devices[] = {
    {0x02b0, SensorPart::motor},  // Kinect for Xbox 360, model 1414
    {0x02ad, SensorPart::audio},  // Kinect for Xbox 360, models 1414 and 1473
    {0x02be, SensorPart::audio},  // Kinect for Windows
    {0x02bb, SensorPart::audio},  // Kinect for Windows, other audio ids
    {0x02c3, SensorPart::audio},  //   (libfreenect uploads the firmware to all four)
    {0x02ae, SensorPart::other},  // Kinect for Xbox 360 camera
    {0x02bf, SensorPart::other},  // Kinect for Windows camera
    {0x02c2, SensorPart::other},  // model 1473's hub
};

// The ids that tell the models apart where an audio device's id does not:
// a 1414's audio device is 045e:02ad too, and it waits in its boot state for
// another firmware than audios.bin; a 1473's hangs under the hub 02c2.
constexpr std::uint16_t xbox_audio_product = 0x02ad;
constexpr std::uint16_t hub_1473_product = 0x02c2;

#endif
