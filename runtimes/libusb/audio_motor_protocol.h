// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_AUDIO_MOTOR_PROTOCOL_H
#define SENSOR_TILT_LIBUSB_AUDIO_MOTOR_PROTOCOL_H

#include <time.h>

#include <array>
#include <cstdint>

// Newer sensors (model 1473, Kinect for Windows) have no motor device of
// their own: the motor takes its commands through the audio device, as a
// bulk command on endpoint 0x01 answered by a bulk reply on 0x81.
constexpr unsigned char audio_command_endpoint = 0x01;
constexpr unsigned char audio_reply_endpoint = 0x81;

// What starts each command to the audio device, its firmware's or its
// bootloader's, and each of its replies.
constexpr std::uint32_t audio_command_magic = 0x06022009;
constexpr std::uint32_t audio_reply_magic = 0x0a6fe000;

using AudioCommand = std::array<unsigned char, 20>;
constexpr int audio_reply_size = 12;
using AudioReply = std::array<unsigned char, audio_reply_size>;

// The command that tilts the motor to the given degrees from level.
AudioCommand audio_tilt_command(std::uint32_t tag, std::int32_t degrees);

// Whether it is a reply at all (it starts with the reply magic), and the
// tag of the command it answers.
bool audio_reply_is_one(const AudioReply& reply);
std::uint32_t audio_reply_tag(const AudioReply& reply);

// Whether the reply says the command with this tag was carried out.
bool audio_reply_accepts(const AudioReply& reply, std::uint32_t tag);

// A tag for a command that no earlier run's command is likely to have
// carried: drawn from the wall clock (command_tag_at).
std::uint32_t fresh_command_tag();

// The tag drawn at that time of the wall clock: its nanoseconds, and its
// seconds in the top two bits, so that two programs started together, or
// a second apart, draw others; never 0 nor 1, which older programs'
// commands carried.
std::uint32_t command_tag_at(const timespec& now);

#endif
