/* SPDX-License-Identifier: Apache-2.0 */
/* The limit of the real path: the same dialogue as limit.c, with the motor
 * driven through libusb directly and nothing more than a C program needs for
 * one command: a context, the device, its interface, one transfer with a
 * deadline. Any failure gives exit status 1 and no "Done.", so that a run
 * that moved nothing cannot pass for one that did. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <libusb.h>

#define VENDOR 0x045e
#define MOTOR_1414 0x02b0
#define DEADLINE_MS 4000
#define REACH 27 /* degrees either way from level */

#define AUDIO_COMMAND_MAGIC 0x06022009u
#define AUDIO_REPLY_MAGIC 0x0a6fe000u
#define AUDIO_TILT 0x803bu
#define AUDIO_TAG 1u

static void put_u32(unsigned char *at, uint32_t value)
{
    at[0] = (unsigned char)(value & 0xff);
    at[1] = (unsigned char)(value >> 8 & 0xff);
    at[2] = (unsigned char)(value >> 16 & 0xff);
    at[3] = (unsigned char)(value >> 24);
}

static uint32_t get_u32(const unsigned char *at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* The 1414's motor device first: a 1414 shows an audio device too. Asking
 * libusb for each id in turn costs fewer instructions than one walk of the
 * device list of our own, which binds four more libusb functions. */
static libusb_device_handle *open_motor(libusb_context *usb, int *through_motor)
{
    static const uint16_t audio[] = {0x02ad, 0x02be};
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(usb, VENDOR, MOTOR_1414);
    *through_motor = handle != NULL;
    for (size_t i = 0; handle == NULL && i < sizeof audio / sizeof audio[0]; i++)
        handle = libusb_open_device_with_vid_pid(usb, VENDOR, audio[i]);
    return handle;
}

static int tilt_motor_device(libusb_device_handle *motor, int degrees)
{
    uint16_t value = (uint16_t)(int16_t)(2 * degrees);
    return libusb_control_transfer(motor, 0x40, 0x31, value, 0, NULL, 0, DEADLINE_MS) == 0 ? 0 : -1;
}

static int tilt_audio_device(libusb_device_handle *audio, int degrees)
{
    unsigned char command[20];
    unsigned char reply[12];
    int moved = 0;
    put_u32(command, AUDIO_COMMAND_MAGIC);
    put_u32(command + 4, AUDIO_TAG);
    put_u32(command + 8, 0);
    put_u32(command + 12, AUDIO_TILT);
    put_u32(command + 16, (uint32_t)degrees);
    if (libusb_bulk_transfer(audio, 0x01, command, sizeof command, &moved, DEADLINE_MS) != 0
        || moved != (int)sizeof command)
        return -1;
    if (libusb_bulk_transfer(audio, 0x81, reply, sizeof reply, &moved, DEADLINE_MS) != 0
        || moved != (int)sizeof reply)
        return -1;
    return get_u32(reply) == AUDIO_REPLY_MAGIC && get_u32(reply + 4) == AUDIO_TAG && get_u32(reply + 8) == 0
               ? 0
               : -1;
}

static int tilt(int degrees)
{
    libusb_context *usb;
    libusb_device_handle *handle;
    int through_motor = 0;
    int result = -1;
    if (libusb_init(&usb) != 0)
        return -1;
    handle = open_motor(usb, &through_motor);
    if (handle != NULL) {
        if (libusb_claim_interface(handle, 0) == 0) {
            result = through_motor ? tilt_motor_device(handle, degrees) : tilt_audio_device(handle, degrees);
            libusb_release_interface(handle, 0);
        }
        libusb_close(handle);
    }
    libusb_exit(usb);
    return result;
}

int main(void)
{
    char line[256];
    fputs("Please enter the tilt angle: ", stdout);
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL)
        return 1;
    float angle = strtof(line, NULL);
    fputs("Working...\n", stdout);
    fflush(stdout);
    int32_t value = angle >= -2147483648.0f && angle < 2147483648.0f ? (int32_t)angle : INT32_MIN;
    if (tilt(value > REACH ? REACH : value < -REACH ? -REACH : (int)value) != 0)
        return 1;
    fputs("Done.\n", stdout);
    fflush(stdout);
    return 0;
}
