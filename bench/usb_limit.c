/* SPDX-License-Identifier: Apache-2.0 */
/* The limit of the real path: the same dialogue as limit.c, and the same
 * job as the runtime with nothing more than a C program needs for it: a
 * context, the device, its interface, the sensor's serial (sysfs's, or one
 * request), the record of the motor's changes in the user's state folder
 * (read, judged, written), the one command with a deadline, and a 1414's
 * state read until its motor has stopped. Any failure gives exit status 1
 * and no "Done.", so that a run that moved nothing cannot pass for one
 * that did. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

/* The sensor's name: the serial the kernel read ("serial-..."), or the one
 * the device gives to one request, or its place on the bus ("port-1-1"). */
static void sensor_name(libusb_device_handle *handle, char *name, size_t room)
{
    libusb_device *device = libusb_get_device(handle);
    uint8_t ports[7];
    int depth = libusb_get_port_numbers(device, ports, (int)sizeof ports);
    char place[32];
    int used = snprintf(place, sizeof place, "%u", libusb_get_bus_number(device));
    for (int i = 0; i < depth; i++)
        used += snprintf(place + used, sizeof place - (size_t)used, "%c%u", i == 0 ? '-' : '.', ports[i]);
    char path[96];
    snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/serial", place);
    char serial[128] = "";
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = read(fd, serial, sizeof serial - 1);
        serial[got > 0 ? got : 0] = '\0';
        serial[strcspn(serial, "\n")] = '\0';
        close(fd);
    }
    struct libusb_device_descriptor descriptor;
    if (serial[0] == '\0' && libusb_get_device_descriptor(device, &descriptor) == 0 && descriptor.iSerialNumber != 0)
        libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, (unsigned char *)serial, sizeof serial);
    if (serial[0] != '\0')
        snprintf(name, room, "serial-%s", serial);
    else
        snprintf(name, room, "port-%s", place);
}

static int64_t boot_time_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* One change of the motor, within its limits (at most one a second, 20 s
 * of rest after 15), as the record in ~/.local/state/sensor-tilt keeps
 * them: 0 where it may go, and the record says it went. */
static int record_change(const char *name)
{
    struct passwd *user = getpwuid(geteuid());
    if (user == NULL)
        return 0;
    char path[4096];
    static const char *const folders[] = {"/.local", "/.local/state", "/.local/state/sensor-tilt"};
    for (size_t i = 0; i < sizeof folders / sizeof folders[0]; i++) {
        snprintf(path, sizeof path, "%s%s", user->pw_dir, folders[i]);
        mkdir(path, 0700);
    }
    size_t length = strlen(path);
    snprintf(path + length, sizeof path - length, "/%s", name);
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    char boot[37] = "";
    int boot_fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (boot_fd >= 0) {
        if (read(boot_fd, boot, 36) != 36)
            boot[0] = '\0';
        close(boot_fd);
    }
    char text[100] = "";
    ssize_t got = read(fd, text, sizeof text - 1);
    text[got > 0 ? got : 0] = '\0';
    char recorded[37] = "";
    unsigned long long last = 0;
    int changes = 0;
    int64_t now = boot_time_ms();
    if (sscanf(text, "sensor-tilt motor 1\nboot %36s\nlast %llu\nchanges %d", recorded, &last, &changes) != 3
        || strcmp(recorded, boot) != 0 || (int64_t)last > now)
        changes = 0;
    if (changes > 0 && (now - (int64_t)last < 1000 || (changes >= 15 && now - (int64_t)last < 20000))) {
        close(fd);
        return -1;
    }
    changes = changes > 0 && now - (int64_t)last < 20000 ? changes + 1 : 1;
    int written = snprintf(text, sizeof text, "sensor-tilt motor 1\nboot %s\nlast %020llu\nchanges %02d\n", boot,
                           (unsigned long long)now, changes);
    if (pwrite(fd, text, (size_t)written, 0) != written) {
        /* A record cut short reads as none the next time: the change goes on. */
    }
    close(fd);
    return 0;
}

/* A 1414's motor moves for a second or so: its state is read until it has
 * stopped (byte 9: 0) or is at a limit (1), for 3 s at most. */
static int await_stopped_motor(libusb_device_handle *motor)
{
    const struct timespec interval = {0, 50 * 1000000L};
    for (int asked = 0; asked < 60; asked++) {
        unsigned char state[10];
        nanosleep(&interval, NULL);
        if (libusb_control_transfer(motor, 0xc0, 0x32, 0, 0, state, sizeof state, DEADLINE_MS) != (int)sizeof state)
            return -1;
        if (state[9] == 0 || state[9] == 1)
            return 0;
    }
    return -1;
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
            char name[256];
            sensor_name(handle, name, sizeof name);
            if (record_change(name) == 0)
                result = through_motor ? tilt_motor_device(handle, degrees) == 0 ? await_stopped_motor(handle) : -1
                                       : tilt_audio_device(handle, degrees);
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
