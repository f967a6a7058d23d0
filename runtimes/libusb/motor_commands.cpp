// SPDX-License-Identifier: Apache-2.0
#include "motor_commands.h"

#include <libusb.h>

#include <cstdint>

#include "audio_motor_protocol.h"
#include "diagnostics.h"
#include "runtime_statuses.h"

namespace {

constexpr std::uint8_t motor_request_type = 0x40;  // vendor request, host to device
constexpr std::uint8_t motor_set_tilt = 0x31;
constexpr std::uint32_t audio_command_tag = 1;

sensor_status transfer_failure(int result)
{
    return result == LIBUSB_ERROR_TIMEOUT ? status_timed_out : status_tilt_failed;
}

}  // namespace

sensor_status tilt_through_motor_device(libusb_device_handle* motor, std::int32_t degrees, const Deadline& deadline)
{
    // Two units a degree, as a 16-bit two's-complement word.
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(2 * degrees));
    const int sent =
        libusb_control_transfer(motor, motor_request_type, motor_set_tilt, value, 0, nullptr, 0, deadline.remaining_ms());
    diagnose_usb_error("the tilt's control request", sent);
    return sent < 0 ? transfer_failure(sent) : 0;
}

sensor_status tilt_through_audio_device(libusb_device_handle* audio, std::int32_t degrees, const Deadline& deadline)
{
    AudioCommand command = audio_tilt_command(audio_command_tag, degrees);
    int transferred = 0;
    const int sent = libusb_bulk_transfer(audio, audio_command_endpoint, command.data(),
                                          static_cast<int>(command.size()), &transferred, deadline.remaining_ms());
    diagnose_usb_error("the tilt's bulk command", sent);
    if (sent != 0)
        return transfer_failure(sent);
    if (transferred != static_cast<int>(command.size()))
        return status_tilt_failed;

    AudioReply reply{};
    const int answered = libusb_bulk_transfer(audio, audio_reply_endpoint, reply.data(),
                                              static_cast<int>(reply.size()), &transferred, deadline.remaining_ms());
    diagnose_usb_error("the tilt's reply", answered);
    if (answered != 0)
        return transfer_failure(answered);
    diagnose_audio_reply("tilt",
                         transferred == static_cast<int>(reply.size()) && audio_reply_accepts(reply, audio_command_tag),
                         audio_command_tag, reply.data(), transferred);
    return transferred == static_cast<int>(reply.size()) && audio_reply_accepts(reply, audio_command_tag)
               ? 0
               : status_tilt_failed;
}
