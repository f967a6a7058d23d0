#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the libusb build of sensor-tilt against sensors on an emulated USB
bus, with the real libusb doing the work, and checks
the exact commands that reached the devices, the console bytes, that
nothing reached standard error, the exit status, how long the run took,
that no process of the program's is left once it has ended and that no
device is still held open.

Usage: usb_cases.py --list
       umockdev-wrapper /usr/bin/python3 usb_cases.py --program PATH [--case NAME]...
                        [--uevent-delivery LIBRARY] [--launcher-arg=WORD]...

--list names each case by a slug of its name ("1414-tilts-down"), the name
ctest gives its test; --case (a slug or the whole name, as often as needed)
runs those cases alone, and without it every case runs.

Each case puts one sensor model on the bus (or several, each under a hub of
its own), its audio device running its firmware or in its boot state, and
at most one fault on the part that moves the motor (see usb_bus.py). A case
may stop the program with a signal once the firmware upload has started,
lay out audios.bin files where the runtime may or may not look, start two
programs together, or give the program few descriptors.

Each run of the program is in a mount namespace of its own, where this
machine's USB folders (/dev/bus/usb, /sys/bus/usb, /sys/class/usbmisc)
and, where they hold an audios.bin, its firmware folders
(/usr/local/share/libfreenect, /usr/share/libfreenect) show empty: umockdev
points the program at its own testbed instead, so the emulated bus is all
it sees. Where no namespace can be made, a program under a launcher is not
run (the case is skipped, and says why), nor is a case a firmware file of
the machine's could change; a program of the build machine's runs
unmasked, for umockdev's preload library, the one this driver runs with,
already keeps it off the machine's bus.

Each case runs in a driver process of its own, which hosts the case's bus
and writes down what the bus saw, the program's output and its status as
they happen: where that process dies before its verdict (in umockdev's own
code, say), this one still names the case and shows what it saw. The
uevent delivery library (uevent_delivery.cpp) is preloaded into that
process alone, never into the program.

--launcher-arg (one a word, in order, as --launcher-arg=WORD so that a word
may start with "-" or hold a space) starts the program through a command: a
cross-built program under qemu, say, as the words
env LD_PRELOAD= qemu-aarch64 -E LD_PRELOAD=<umockdev's arm64 preload library>.
The program's own environment is still the case's; what the launcher does with
LD_PRELOAD is its business, for the tests' preload libraries are the build
machine's. A NAME=FILE word of the launcher is copied, with the program, where
a case run as another user can reach it. The guest's loader passes over a
preload library it cannot load with no more than a warning, so each case
first checks that each library a LD_PRELOAD= word names is a readable ELF
file of the program's architecture.
"""

import argparse
import ctypes
import fcntl
import glob
import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import usb_bus
from case_report import (RETURN_LIMIT, RUN_LIMIT, SILENCE_LIMIT, SKIPPED, STATUSES, Tally, dialogue, posix_exit_code,
                         skip, unloadable_preloads)
from usb_bus import audio_command, motor_command
from usb_bus import GONE_AT_CLAIM, HOLD_CHUNK, HOLD_REPLY, LEAVES_AT_CLAIM, NODE_GONE
from usb_bus import (AUDIO_PULLED_AT_COMMAND, AUDIO_PULLED_BEFORE_REPLY, BACK_IN_BOOT_STATE, BUSY, COMMAND_STALLS,
                     GONE, NEVER_COMES_BACK, REPLY_NEVER_COMES, REPLY_STALLS, REPLY_WRONG_MAGIC,
                     SENSOR_PULLED_AT_COMMAND, SENSOR_PULLED_BEFORE_REPLY, SILENT, WRONG_MAGIC,
                     AUDIO_PULLED_URB_KEPT, SENSOR_PULLED_URB_KEPT)

NOBODY = 65534

LONGEST_RUN = RUN_LIMIT  # seconds: no run may take longer, whatever the case allows
CASE_DRIVER_LIMIT = 60.0  # seconds for a case's whole driver process: its bus, the run and the checks
QUICK = (0, 5)  # what most cases allow: no sensor that stops answering may hang the program
AT_ONCE = (0, 1)
# A device that stops answering is given up after 4 s, not sooner.
SILENCE = (SILENCE_LIMIT - 0.2, SILENCE_LIMIT + 2)
# The same, and its transfer's cancellation waited on for 1 s more before it is abandoned.
ABANDONED = (SILENCE_LIMIT + 0.9, SILENCE_LIMIT + 3)
# A device that never comes back after its upload is looked for 10 s.
NEVER_BACK = (RETURN_LIMIT - 1, RETURN_LIMIT + 2)
# A device unplugged during the upload ends the run within a second of leaving; measured from there, with
# a quarter of a second for a slow machine (an emulator, sanitizers) to end the process.
AFTER_DEPARTURE = (0, 1.25)
GRACE = 1.0  # seconds the program's processes have to end, and its files to close, after it has

NO_SENSOR = STATUSES["no_sensor"]
NO_PERMISSION = STATUSES["no_permission"]
NOT_REACHABLE = STATUSES["motor_not_reachable"]
TILT_FAILED = STATUSES["tilt_failed"]
FIRMWARE_MISSING = STATUSES["firmware_missing"]
TIMED_OUT = STATUSES["timed_out"]
LIBRARY_FAILED = STATUSES["library_failed"]


# A made-up audio firmware image (we ship no real one): a header of
# little-endian u32s, magic, version, 0, load address, image size, boot
# address, then bytes that differ all along, so that a page sent from the
# wrong place shows. 2.5 pages.
PAGE = 0x4000
LOAD_ADDRESS = 0x00080000
BOOT_ADDRESS = 0x00080040
IMAGE_SIZE = 0xA000


def firmware_image(size=IMAGE_SIZE, load=LOAD_ADDRESS, boot=BOOT_ADDRESS, version=0x01020304):
    header = struct.pack("<6I", 0xCA77F00D, version, 0, load, size, boot)
    body = b"".join(struct.pack("<I", 0x5A000000 + i) for i in range((size - len(header) + 3) // 4))
    return (header + body)[:size]


IMAGE = firmware_image()


def image_pages(image):
    """address -> the bytes of each page the image implies."""
    load, size = struct.unpack_from("<II", image, 12)
    return {load + offset: image[offset:offset + PAGE] for offset in range(0, size, PAGE)}


RESET = ("audio", "reset")


def upload(image=IMAGE, until=None):
    """The upload's commands as the audio device logs them: the reset that puts its bootloader in step,
    each page write, then the boot; until: the number of upload commands that reached it (all when
    None)."""
    size, boot = struct.unpack_from("<II", image, 16)
    commands = [("audio", "write page", "tag %d, 0x%x bytes at 0x%08x" % (tag, len(data), address))
                for tag, (address, data) in enumerate(sorted(image_pages(image).items()))]
    commands.append(("audio", "boot", "tag %d, at 0x%08x" % (len(commands), boot)))
    return [RESET] + commands[:until]


LEAVES = ("audio", "leaves the bus")


def comes_back(model, name="audio (back)", devnum=None):
    """The audio device back on the bus: the next device number after the sensor's hub and parts."""
    return (name, "joins the bus", "/dev/bus/usb/001/%03d" % (devnum or len(usb_bus.model_parts(model)) + 3))


def uploaded_and_back(model, image=IMAGE):
    return upload(image) + [LEAVES, comes_back(model)]


class Case:
    def __init__(self, name, model, stdin, reach, commands, status=0, fault=None, boot_state=False,
                 user="root", firmware_file=False, seconds=QUICK, fault_at=0, back_after=0.5, reply_delay=0,
                 stop_with=None, env=None, planted=None, setting=None, sensors=None, stopped_for=None,
                 together=None, open_files=None, stop_during="upload", free_files=None, places=None,
                 leaves_after=0, reset_forgets=True, hold_at=None, rerun=None, second_at_boot=False, image=None,
                 measured_from="start", reset_reenumerates=False, or_commands=None):
        self.name = name
        self.model = model  # a model name, or None for an empty bus
        self.stdin = stdin
        self.reach = reach
        self.commands = commands
        self.status = status  # the program's 32-bit status, where no signal ends it (stop_with)
        self.fault = fault
        self.boot_state = boot_state
        self.user = user  # "root", or a user who may ("allowed") or may not ("denied") open the devices
        self.firmware_file = firmware_file
        self.seconds = seconds  # the run takes at least the first, at most the second
        self.fault_at = fault_at  # the upload command an upload fault hits first
        self.back_after = back_after  # seconds the audio device takes to come back after the upload
        self.reply_delay = reply_delay  # seconds the audio bootloader takes for each reply
        self.stop_with = stop_with  # a signal sent to the program once the upload has started
        self.env = env or {}  # settings of the user's
        # audios.bin files laid out for the case alone (Planted), in place of firmware_file; setting: the
        # LIBFREENECT_FIRMWARE_PATH then, where it is not the absolute path of the "setting" folder.
        self.planted = planted
        self.setting = setting
        self.sensors = sensors  # several sensors, as (model, boot_state), in place of model
        self.places = places  # where they are, as their hubs' sysfs names, where not on ports 1, 2, ...
        self.stopped_for = stopped_for  # seconds between stop_with (SIGSTOP) and SIGCONT
        # when stop_with is sent: once the "upload" has started, or once the audio device has left the bus
        # after it, for the "return"
        self.stop_during = stop_during
        # two programs started together: both outcomes, as (reach, status), in any order
        self.together = together
        self.leaves_after = leaves_after  # seconds from the boot reply's read until the audio device leaves
        self.reset_forgets = reset_forgets  # whether a reset puts the bootloader back in step
        self.hold_at = hold_at  # where the upload is held (usb_bus.py), for stop_during="hold"
        # what a second run gives, as (reach, status), started on the same bus once the first has ended and
        # any hold is resumed
        self.rerun = rerun
        self.second_at_boot = second_at_boot  # with together: the second program starts once the boot reply is read
        self.image = image  # the audios.bin of firmware_file, where not IMAGE
        # what seconds is measured from: the program's "start", or the audio device's "departure" from the bus
        self.measured_from = measured_from
        self.reset_reenumerates = reset_reenumerates  # the first reset makes the audio device another
        self.or_commands = or_commands  # another log the case takes, where the scheduler chooses between two
        self.open_files = open_files  # the program's limit of open files (RLIMIT_NOFILE)
        self.free_files = free_files  # descriptors left free under that limit: the rest are open when it starts


FIFO, DIRECTORY = "a FIFO", "a directory"


class Planted:
    """An audios.bin in one of a case's own folders: "setting" (named by LIBFREENECT_FIRMWARE_PATH),
    "home" (~/.libfreenect), "work" (the working folder), "resources" (../Resources from there) or
    "shared" (a folder anyone may write, as /tmp, named by LIBFREENECT_FIRMWARE_PATH)."""

    def __init__(self, folder, content=IMAGE, mode=0o644, owner=0, folder_mode=0o755):
        self.folder = folder
        self.content = content  # the file's bytes, or FIFO or DIRECTORY
        self.mode = mode
        self.owner = owner
        self.folder_mode = folder_mode


def image_with(offset, word, image=IMAGE):
    """The image with one header word (a little-endian u32 at offset) changed."""
    return image[:offset] + struct.pack("<I", word) + image[offset + 4:]


def renamed(entries, prefix):
    """Log entries of a bus with several sensors, where each part's name starts with its sensor's place."""
    return [("%s %s" % (prefix, entry[0]),) + tuple(entry[1:]) for entry in entries]


def sensor_leaves(model):
    """The whole sensor unplugged: its parts leave the bus, then its hub."""
    return [(part.name, "leaves the bus") for part in usb_bus.model_parts(model)] + [("internal hub", "leaves the bus")]


def firmware_trust_cases():
    """Only a trusted, well-formed image in the places the runtime looks is ever uploaded: anything else is
    passed over, at once, and without a transfer when nothing else is found."""
    refused = [
        ("in the working folder", [Planted("work")]),
        ("in ../Resources", [Planted("resources")]),
        ("planted in a folder anyone may write, as /tmp", [Planted("shared", folder_mode=0o1777)]),
        ("with the wrong magic", [Planted("setting", image_with(0, 0xCA77F00E))]),
        ("declaring a size of 0", [Planted("setting", image_with(16, 0))]),
        ("declaring a size beyond the file", [Planted("setting", image_with(16, IMAGE_SIZE + 1))]),
        ("booting outside its image", [Planted("setting", image_with(20, LOAD_ADDRESS + IMAGE_SIZE))]),
        ("of more than 1 MiB", [Planted("setting", firmware_image() + bytes(1 << 20))]),
        ("that is a FIFO", [Planted("setting", FIFO)]),
        ("that the group may write", [Planted("setting", mode=0o664)]),
        ("in a folder the group may write", [Planted("setting", folder_mode=0o775)]),
        ("owned by another user", [Planted("setting", owner=NOBODY)]),
    ]
    cases = [Case("1473 in boot state does not upload an image %s" % what, "1473", b"10\n", "working", [],
                  FIRMWARE_MISSING, boot_state=True, planted=planted, seconds=AT_ONCE)
             for what, planted in refused]
    cases.append(Case("1473 in boot state ignores a relative LIBFREENECT_FIRMWARE_PATH", "1473", b"10\n", "working",
                      [], FIRMWARE_MISSING, boot_state=True, planted=[Planted("setting")], setting="../setting",
                      seconds=AT_ONCE))
    # What is passed over hides nothing further down the search.
    for what, planted in [
            ("from ~/.libfreenect", [Planted("home")]),
            ("from ~/.libfreenect past a directory named audios.bin", [Planted("setting", DIRECTORY),
                                                                       Planted("home")]),
            ("from ~/.libfreenect past a FIFO named audios.bin", [Planted("setting", FIFO), Planted("home")]),
            ("from ~/.libfreenect past an image with the wrong magic",
             [Planted("setting", image_with(0, 0)), Planted("home")])]:
        cases.append(Case("1473 in boot state uploads its audio firmware %s and tilts" % what, "1473", b"10\n",
                          "done", uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True,
                          planted=planted, seconds=(0.5, 3)))
    # A user's own file is as trusted as root's.
    cases.append(Case("1517 in boot state uploads the image its user owns, for a user who may open it", "1517",
                      b"10\n", "done", uploaded_and_back("1517") + [audio_command(10, "audio (back)")],
                      boot_state=True, user="allowed", planted=[Planted("home", owner=NOBODY)], seconds=(0.5, 3)))
    return cases


def unplugged_during_upload_cases():
    """The audio device, or the whole sensor, unplugged at each step of the upload: the open fails within a
    second of it, with "no sensor" only when nothing of the sensor is left."""
    steps = [("as the first page's command arrives", AUDIO_PULLED_AT_COMMAND, SENSOR_PULLED_AT_COMMAND, 0, 1),
             ("before it answers the second page", AUDIO_PULLED_BEFORE_REPLY, SENSOR_PULLED_BEFORE_REPLY, 1, 2),
             ("before it answers the boot command", AUDIO_PULLED_BEFORE_REPLY, SENSOR_PULLED_BEFORE_REPLY, 3, 4),
             # libusb ends the transfer of a device gone even where the kernel never hands its URB back.
             ("before it answers the second page, its URB never handed back", AUDIO_PULLED_URB_KEPT,
              SENSOR_PULLED_URB_KEPT, 1, 2)]
    cases = []
    for what, audio_fault, sensor_fault, fault_at, until in steps:
        cases.append(Case("1473 audio device unplugged %s" % what, "1473", b"10\n", "working",
                          upload(until=until) + [LEAVES], FIRMWARE_MISSING, fault=audio_fault, fault_at=fault_at,
                          boot_state=True, firmware_file=True, seconds=AFTER_DEPARTURE, measured_from="departure"))
        cases.append(Case("1473 unplugged %s" % what, "1473", b"10\n", "working",
                          upload(until=until) + sensor_leaves("1473"), NO_SENSOR, fault=sensor_fault,
                          fault_at=fault_at, boot_state=True, firmware_file=True, seconds=AFTER_DEPARTURE,
                          measured_from="departure"))
    return cases


def several_sensors_cases():
    """Several sensors: the first by bus and port path is the one moved, whatever it needs, and the firmware and
    the tilt go to the same one."""
    cases = []
    for model, tilt in (("1414", motor_command(10)), ("1473", audio_command(10)), ("1517", audio_command(10))):
        cases.append(Case("two %ss: the one on the first port is tilted" % model, None, b"10\n", "done",
                          renamed([tilt], "1-1"), sensors=[(model, False), (model, False)]))
    def back_after(models):
        """The device number of an audio device back on a bus of these sensors: the next after theirs."""
        return 2 + sum(1 + len(usb_bus.model_parts(model)) for model in models)

    # Listing order, and naive comparisons of port paths, are no guide: port 2 comes before port 10, and
    # a sensor behind a hub on port 1 (1-1.2) before one on port 2.
    for places in (["1-2", "1-10"], ["1-1.2", "1-2"]):
        cases.append(Case("two 1414s at %s and %s: the one at %s is tilted" % (places[0], places[1], places[0]), None,
                          b"10\n", "done", renamed([motor_command(10)], places[0]),
                          sensors=[("1414", False), ("1414", False)], places=places))
    cases += [
        Case("a running 1473 before one in boot state: the running one is tilted, nothing is uploaded", None,
             b"10\n", "done", renamed([audio_command(10)], "1-1"), sensors=[("1473", False), ("1473", True)]),
        Case("a 1473 in boot state before a running one: the firmware and the tilt go to the first", None,
             b"10\n", "done", renamed(upload() + [LEAVES], "1-1") +
             [comes_back("1473", "1-1 audio (back)", back_after(["1473", "1473"])),
              audio_command(10, "1-1 audio (back)")], sensors=[("1473", True), ("1473", False)], firmware_file=True,
             seconds=(0.5, 3)),
        Case("a 1473 in boot state before a 1414: the 1473 takes the firmware and the tilt", None, b"10\n", "done",
             renamed(upload() + [LEAVES], "1-1") +
             [comes_back("1473", "1-1 audio (back)", back_after(["1473", "1414"])),
              audio_command(10, "1-1 audio (back)")], sensors=[("1473", True), ("1414", False)], firmware_file=True,
             seconds=(0.5, 3)),
    ]
    return cases


def upload_successes(model, delays=(0.5, 3, 8)):
    """A newer model's audio firmware upload that goes well, the device back after each delay."""
    return [Case("%s uploads its audio firmware, back after %g s, and tilts" % (model, seconds), model,
                 b"10\n", "done", uploaded_and_back(model) + [audio_command(10, "audio (back)")],
                 boot_state=True, firmware_file=True, back_after=seconds, seconds=(seconds, seconds + 2.5))
            for seconds in delays]


def upload_faults(model):
    """A newer model's audio firmware upload: each fault, and the program stopped during it."""
    cases = []
    # A device that refuses the firmware, by a stall or a wrong reply, would answer every later command
    # the same way and never boot (usb_bus.py): the upload stops at the first refusal, with nothing
    # more sent, and the open fails at once. A device that falls silent fails the open after 4 s of
    # silence; one that never comes back, once the runtime has looked for it for 10 s (within the
    # open's 10.5).
    faults = [
        ("refuses the firmware at its first command", COMMAND_STALLS, 0, upload(until=1), FIRMWARE_MISSING,
         AT_ONCE),
        ("stalls its reply to the first page", REPLY_STALLS, 0, upload(until=1), FIRMWARE_MISSING, AT_ONCE),
        ("answers the first page with the wrong magic", REPLY_WRONG_MAGIC, 0, upload(until=1), FIRMWARE_MISSING,
         AT_ONCE),
        ("stalls its reply to the second page", REPLY_STALLS, 1, upload(until=2), FIRMWARE_MISSING, AT_ONCE),
        ("never answers the first page", REPLY_NEVER_COMES, 0, upload(until=1), TIMED_OUT, SILENCE),
        ("never answers the boot command", REPLY_NEVER_COMES, 3, upload(), TIMED_OUT, SILENCE),
        # Nor gives back the reply's URB once it is discarded: the transfer is abandoned after the second
        # its cancellation is given, and only then does the open fail.
        ("never answers the first page, nor gives back its discarded transfer",
         usb_bus.REPLY_NEVER_COMES_NOR_DISCARD, 0, upload(until=1), TIMED_OUT, ABANDONED),
        ("never comes back after the upload", NEVER_COMES_BACK, 0, upload() + [LEAVES], TIMED_OUT, NEVER_BACK),
        ("comes back still waiting for its firmware", BACK_IN_BOOT_STATE, 0, uploaded_and_back(model),
         FIRMWARE_MISSING, (0.5, 2)),
    ]
    for what, fault, fault_at, commands, status, seconds in faults:
        cases.append(Case("%s %s" % (model, what), model, b"10\n", "working", commands, status, fault=fault,
                          fault_at=fault_at, boot_state=True, firmware_file=True, seconds=seconds))
    # SIGKILL too: nothing in the program can catch it, so only the kernel can release the device then.
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
        # A bootloader that takes a second for each reply: the signal comes with the upload under way.
        cases.append(Case("%s stopped with %s during the upload" % (model, stop.name), model, b"10\n", "working",
                          upload(until=1), boot_state=True, firmware_file=True, reply_delay=1,
                          stop_with=stop, seconds=(0, 2)))
    return cases


def interrupted_upload_cases():
    """The program stopped at each step of the upload, by a signal it handles or by SIGKILL: the bootloader
    keeps what it was at (a page half written, a reply no one read), and the next run still uploads and
    tilts, without a replug."""
    steps = [("between the first page's command and its data", (HOLD_CHUNK, 0, 0), 1),
             ("in the middle of the second page's data", (HOLD_CHUNK, 1, 9), 2),
             ("before it reads the first page's reply", (HOLD_REPLY, 0), 1),
             ("before it reads the boot reply", (HOLD_REPLY, 3), 4)]
    again = upload() + [LEAVES, comes_back("1473"), audio_command(10, "audio (back)")]
    cases = []
    for what, hold_at, until in steps:
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            cases.append(Case("1473 stopped with %s %s: the next run uploads and tilts" % (stop.name, what), "1473",
                              b"10\n", "working", upload(until=until) + again, boot_state=True, firmware_file=True,
                              hold_at=hold_at, stop_with=stop, stop_during="hold", rerun=("done", 0),
                              seconds=(0, 5)))
    # A bootloader that a reset does not put back in step keeps its stale reply for the next run, which
    # drains it before it uploads; and its half-written page, which takes the next run's first command and
    # data until it is full, and answers with its own tag; the run then resets it and starts once more.
    cases.append(Case("1473 killed before it reads the first page's reply, its reset keeping the reply: the next "
                      "run drains it, uploads and tilts", "1473", b"10\n", "working", upload(until=1) + again,
                      boot_state=True, firmware_file=True, hold_at=(HOLD_REPLY, 0), stop_with=signal.SIGKILL,
                      stop_during="hold", rerun=("done", 0), reset_forgets=False, seconds=(0, 5)))
    # Its page 1 wants 16384 - 9 * 512 bytes more: the next run's command and 23 of its chunks fill it, and
    # the 24th, taken for a command, stalls.
    stalled = ("audio", "bulk", "01", IMAGE[23 * 512:24 * 512].hex())
    cases.append(Case("1473 killed in the middle of the second page, its reset keeping the page: the next run "
                      "finds it out of step, resets it again, uploads and tilts", "1473", b"10\n", "working",
                      upload(until=2) + [RESET, stalled] + again, boot_state=True, firmware_file=True,
                      hold_at=(HOLD_CHUNK, 1, 9), stop_with=signal.SIGKILL, stop_during="hold",
                      rerun=("done", 0), reset_forgets=False, seconds=(0, 5)))
    return cases


def reenumerated_by_reset(model):
    """A reset that makes the audio device leave and come back as another, then the upload into that one."""
    devnum = len(usb_bus.model_parts(model)) + 3
    again = [("audio (reset)",) + entry[1:] for entry in upload()[1:]]
    return [RESET, LEAVES, comes_back(model, "audio (reset)", devnum)] + again + [
        ("audio (reset)", "leaves the bus"), comes_back(model, "audio (reset) (back)", devnum + 1),
        audio_command(10, "audio (reset) (back)")]


def real_image(size):
    """An image of a real one's size, made up like IMAGE, at the Xbox 360 image's addresses."""
    return firmware_image(size=size)


XBOX_360_IMAGE = real_image(512544)
KINECT_FOR_WINDOWS_IMAGE = real_image(185856)


CASES = [
    # Model 1414: its own motor device, one control request a tilt.
    Case("1414 tilts through its motor device", "1414", b"10\n", "done", [motor_command(10)]),
    Case("1414 tilts down", "1414", b"-12.7\n", "done", [motor_command(-12)]),
    Case("1414 is asked no further than the motor reaches", "1414", b"90\n", "done", [motor_command(27)]),
    Case("1414 is asked no further down than the motor reaches", "1414", b"-2147483648\n", "done",
         [motor_command(-27)]),
    Case("1414 with its audio device in boot state still uses the motor device", "1414", b"5\n", "done",
         [motor_command(5)], boot_state=True),
    Case("1414 motor held by another program", "1414", b"10\n", "working", [], NOT_REACHABLE, fault=BUSY),
    Case("1414 motor unplugged during the tilt", "1414", b"10\n", "working", [motor_command(10)], TILT_FAILED,
         fault=GONE),
    Case("1414 motor takes the command and never completes it", "1414", b"10\n", "working",
         [motor_command(10)], TIMED_OUT, fault=SILENT, seconds=SILENCE),
    Case("1414 motor this user may not open", "1414", b"10\n", "working", [], NO_PERMISSION, user="denied"),
    # Pulled between the listing and the claim, or before the open: no sensor, not a busy one.
    Case("1414 unplugged as its motor is claimed", "1414", b"10\n", "working", sensor_leaves("1414"), NO_SENSOR,
         fault=GONE_AT_CLAIM),
    Case("1414 unplugged but for a stale listing of its motor, whose node is gone as it is opened", "1414",
         b"10\n", "working", [], NO_SENSOR, fault=NODE_GONE),

    # Model 1473 and Kinect for Windows: the motor through the audio device.
    Case("1473 tilts through its audio device", "1473", b"-12\n", "done", [audio_command(-12)]),
    Case("1517 tilts through its audio device", "1517", b"10\n", "done", [audio_command(10)]),
    Case("1473 is asked no further than the motor reaches", "1473", b"3e9\n", "done", [audio_command(-27)]),
    Case("1473 audio device held by another program", "1473", b"10\n", "working", [], NOT_REACHABLE, fault=BUSY),
    Case("1473 audio device unplugged during the tilt", "1473", b"10\n", "working", [audio_command(10)],
         TILT_FAILED, fault=GONE),
    Case("1473 takes the command and never answers", "1473", b"10\n", "working", [audio_command(10)], TIMED_OUT,
         fault=SILENT, seconds=SILENCE),
    Case("1473 answers with the wrong magic", "1473", b"10\n", "working", [audio_command(10)], TILT_FAILED,
         fault=WRONG_MAGIC),
    Case("1517 audio device this user may not open", "1517", b"10\n", "working", [], NO_PERMISSION,
         user="denied"),
    # What the udev rule grants the person at the desk is all the runtime needs.
    Case("1517 tilts for a user who may open its audio device", "1517", b"10\n", "done", [audio_command(10)],
         user="allowed"),

    # The audio device in its boot state needs its firmware first.
    Case("1473 without its audio firmware", "1473", b"10\n", "working", [], FIRMWARE_MISSING, boot_state=True),
    Case("1517 without its audio firmware", "1517", b"10\n", "working", [], FIRMWARE_MISSING, boot_state=True),
    Case("1473 stops answering during the firmware upload", "1473", b"10\n", "working", upload(until=1),
         TIMED_OUT, boot_state=True, firmware_file=True, fault=SILENT, seconds=SILENCE),
    # What keeps the upload from starting is said as such, not taken for a refused firmware.
    Case("1517 in boot state this user may not open", "1517", b"10\n", "working", [], NO_PERMISSION,
         boot_state=True, firmware_file=True, user="denied", seconds=AT_ONCE),
    Case("1473 in boot state held by another program", "1473", b"10\n", "working", [], NOT_REACHABLE,
         boot_state=True, firmware_file=True, fault=BUSY, seconds=AT_ONCE),
    Case("1473 unplugged as its audio device is claimed", "1473", b"10\n", "working", sensor_leaves("1473"),
         NO_SENSOR, fault=GONE_AT_CLAIM),
    Case("1473 in boot state unplugged as its audio device is claimed", "1473", b"10\n", "working",
         sensor_leaves("1473"), NO_SENSOR, boot_state=True, firmware_file=True, fault=GONE_AT_CLAIM),
    # Its audio device alone gone, the rest of the sensor there: restarting after another program's upload.
    Case("1473 in boot state whose audio device alone leaves as it is claimed: busy", "1473", b"10\n", "working",
         [LEAVES], NOT_REACHABLE, boot_state=True, firmware_file=True, fault=LEAVES_AT_CLAIM),
    # The sensor's internal hub is part of it: with no camera to show it, the sensor is still there while
    # its audio device restarts.
    *[Case("%s without its camera uploads its audio firmware and tilts" % model, "%s without its camera" % model,
           b"10\n", "done", uploaded_and_back("%s without its camera" % model) + [audio_command(10, "audio (back)")],
           boot_state=True, firmware_file=True, seconds=(0.5, 3)) for model in ("1473", "1517")],
    # The images of the real sizes, page after page; the driver says how long each run took.
    Case("1473 uploads an image of the Xbox 360's size (512,544 bytes) and tilts", "1473", b"10\n", "done",
         uploaded_and_back("1473", XBOX_360_IMAGE) + [audio_command(10, "audio (back)")], boot_state=True,
         image=XBOX_360_IMAGE, seconds=(0.5, 8)),
    Case("1517 uploads an image of the Kinect for Windows runtime's size (185,856 bytes) and tilts", "1517",
         b"10\n", "done", uploaded_and_back("1517", KINECT_FOR_WINDOWS_IMAGE) + [audio_command(10, "audio (back)")],
         boot_state=True, image=KINECT_FOR_WINDOWS_IMAGE, seconds=(0.5, 5)),
    *interrupted_upload_cases(),
    # A reset that the kernel cannot restore the device from: it comes back as another device, which the
    # upload opens and goes on with.
    Case("1473 whose reset makes its audio device come back as another uploads into that one and tilts", "1473",
         b"10\n", "done", reenumerated_by_reset("1473"), boot_state=True, firmware_file=True,
         reset_reenumerates=True, seconds=(0.6, 3.5)),
    *upload_successes("1473"),
    *upload_faults("1473"),
    # The runtime uploads to a Kinect for Windows exactly as to a 1473: one upload shows that it
    # does, where its ids and its access rule (above) are what differ.
    *upload_successes("1517", delays=(0.5,)),
    *[Case("%s uploads its audio firmware and tilts" % model, model, b"10\n", "done",
           uploaded_and_back(model) + [audio_command(10, "audio (back)")], boot_state=True, firmware_file=True,
           seconds=(0.5, 3)) for model in ("1517 with audio 02bb", "1517 with audio 02c3")],
    # An upload that outlasts the silence limit goes on while the device answers; a LIBUSB_DEBUG
    # setting of the user's changes nothing of that, and puts nothing on standard error.
    Case("1473 with a slow bootloader (1.5 s a reply) uploads its audio firmware and tilts", "1473", b"10\n",
         "done", uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True,
         firmware_file=True, reply_delay=1.5, seconds=(6, 9)),
    Case("1517 with a slow bootloader uploads and tilts with LIBUSB_DEBUG set", "1517", b"10\n", "done",
         uploaded_and_back("1517") + [audio_command(10, "audio (back)")], boot_state=True, firmware_file=True,
         reply_delay=1.5, seconds=(6, 9), env={"LIBUSB_DEBUG": "3"}),

    # Time the program spends stopped is not the device's silence.
    Case("1473 stopped for 6 s during the upload (SIGSTOP, then SIGCONT) uploads its audio firmware and tilts",
         "1473", b"10\n", "done", uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True,
         firmware_file=True, reply_delay=0.3, stop_with=signal.SIGSTOP, stopped_for=6, seconds=(7, 10)),
    # Stopped past the return's 10 s and the open's 10.5, the device back half a second after: only the time
    # the program ran counts against them.
    Case("1473 stopped for 11 s while its audio device comes back (after 11.5 s) uploads and tilts", "1473",
         b"10\n", "done", uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True,
         firmware_file=True, back_after=11.5, stop_with=signal.SIGSTOP, stopped_for=11, stop_during="return",
         seconds=(11.5, 14)),
    # Whoever comes second finds the device held, during the upload or while it comes back; or it takes the
    # device while libusb lets go of it to reset it, and then resets it again, and the first finds it held.
    Case("two programs started together on a 1473 in boot state: one uploads and tilts, the other finds it busy",
         "1473", b"10\n", None, uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True,
         firmware_file=True, together=[("done", 0), ("working", NOT_REACHABLE)], seconds=(0.5, 3),
         or_commands=[RESET] + uploaded_and_back("1473") + [audio_command(10, "audio (back)")]),
    # A device that has taken its boot command is held until it has left the bus: a second program
    # started meanwhile writes nothing into it.
    # However late it leaves, the second finds the device held, gone or back and held again.
    *[Case("two programs on a 1473 in boot state, the second started as the boot reply is read, the device "
           "leaving %g s later: the second finds it busy" % leaves_after, "1473", b"10\n", None,
           uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True, firmware_file=True,
           together=[("done", 0), ("working", NOT_REACHABLE)], second_at_boot=True, leaves_after=leaves_after,
           seconds=(0.5 + leaves_after, 3 + leaves_after)) for leaves_after in (0.05, 0.3, 1.0)],
    # A process short of descriptors would see the bus with devices missing: that is not "no sensor".
    *[Case("%s with an open-files limit of 8" % model, model, b"10\n", "working", [], LIBRARY_FAILED,
           boot_state=model == "1473", firmware_file=True, open_files=8, seconds=AT_ONCE)
      for model in ("1414", "1473")],
    # A high limit, nearly all of it in use (a parent that leaks its descriptors): short all the same.
    *[Case("%s with 6 of 1024 descriptors free" % model, model, b"10\n", "working", [], LIBRARY_FAILED,
           boot_state=model == "1473", firmware_file=True, open_files=1024, free_files=6, seconds=AT_ONCE)
      for model in ("1414", "1473")],
    Case("1473 with an open-files limit of 32 uploads its audio firmware and tilts", "1473", b"10\n", "done",
         uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True, firmware_file=True,
         open_files=32, seconds=(0.5, 3)),
    *firmware_trust_cases(),
    *unplugged_during_upload_cases(),
    *several_sensors_cases(),

    # No way to the motor at all.
    Case("an empty bus", None, b"10\n", "working", [], NO_SENSOR),
    Case("nothing typed: the bus is not touched", "1414", b"", "prompt", [], 1),
]


def slug(name):
    """The case's name as ctest names its test: lower case, each run of other characters a hyphen."""
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def exit_code(case, status=None):
    """What the tests see of the case's end: Popen's negative returncode for the signal that stops it,
    else what a POSIX parent sees of its status."""
    if case.stop_with is not None and case.stopped_for is None:
        return -case.stop_with
    return posix_exit_code(case.status if status is None else status)


def session_processes(session):
    """The processes of a session still running (zombies are over), as their command lines."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[3]) == session:
            found[int(name)] = command
    return found


def prepare_program_process(hidden=(), user=None, open_files=None, free_files=None, file_limit=None):
    """The program's process between fork and exec, from the top: the hidden folders (mount paths, as bytes)
    show empty to it; then it becomes the user (uid, gid), where it runs as another, for the namespace
    needs root; it starts as from a terminal, where each signal that stops it stops it (a runner started
    in the background ignores SIGINT, and passes that on); it gets the limit of open files open_files; and
    with free_files, every descriptor under file_limit, the limit it runs with, but that many (the
    highest) is open, and inherited, when the program starts."""
    if hidden:
        hide_folders(hidden)
    if user is not None:
        uid, gid = user
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    for stop in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(stop, signal.SIG_DFL)
    if open_files is not None:
        resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
    if free_files is not None:
        # Free after exec: what is free now and what closes on exec (the driver's own descriptors). Every
        # one of them but the highest few gets a socket, inherited: with descriptors of /dev/null instead,
        # umockdev's preload library in the program fails its ioctls (ENOTSOCK) and aborts it.
        closing = []
        for fd in range(file_limit):
            try:
                closing_here = fcntl.fcntl(fd, fcntl.F_GETFD) & fcntl.FD_CLOEXEC
            except OSError:
                closing_here = True
            if closing_here:
                closing.append(fd)
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).detach()
        for fd in closing[:len(closing) - free_files]:
            if fd != filler:
                # Over subprocess's own pipe too: Popen then takes the exec as done.
                os.dup2(filler, fd, inheritable=True)
        os.set_inheritable(filler, True)


# Where the runtime looks for audios.bin after the folders a case sets: the machine's own. A case runs as
# though both were empty, whatever this machine holds there.
SYSTEM_FIRMWARE_FOLDERS = ("/usr/local/share/libfreenect", "/usr/share/libfreenect")
# Where libusb finds the machine's own bus. umockdev's preload library sends the program's look there to
# its testbed; a program whose loader passed that library over would reach the real bus through them.
USB_FOLDERS = ("/dev/bus/usb", "/sys/bus/usb", "/sys/class/usbmisc")
CLONE_NEWNS = 0x00020000
MS_RDONLY, MS_REC, MS_PRIVATE = 1, 0x4000, 0x40000
HIDING_PROBE_LIMIT = 5.0  # seconds for a probe child to say whether folders can be hidden

# Loaded here, once: a child forked while the bus's thread runs may find the loader's lock held, so it
# calls these and nothing that loads.
LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.unshare.argtypes = [ctypes.c_int]
LIBC.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]


def system_firmware():
    """The machine's firmware folders that hold an audios.bin of any kind."""
    return [folder for folder in SYSTEM_FIRMWARE_FOLDERS if os.path.lexists(os.path.join(folder, "audios.bin"))]


def usb_folders():
    return [folder for folder in USB_FOLDERS if os.path.isdir(folder)]


def hide_folders(folders):
    """Puts the calling process (a child before exec) in a mount namespace of its own, with an empty
    read-only folder over each of these (bytes): nothing outside the process sees a change."""
    steps = [(b"unshare", lambda: LIBC.unshare(CLONE_NEWNS)),
             (b"make / private", lambda: LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None))]
    steps += [(b"mount over " + folder, lambda folder=folder: LIBC.mount(
        b"sensor-tilt-empty", folder, b"tmpfs", MS_RDONLY, b"mode=755")) for folder in folders]
    for what, step in steps:
        if step() != 0:
            error = ctypes.get_errno()
            raise OSError(error, "%s: %s" % (what.decode(errors="replace"), os.strerror(error)))


def can_hide(folders, limit=HIDING_PROBE_LIMIT):
    """Whether a child can be given empty folders over these (root, and not in a plain chroot), or why not;
    a child that gives no answer within limit seconds is killed, and that is the reason."""
    paths = [folder.encode() for folder in folders]
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(reader)
            try:
                hide_folders(paths)
                answer = b"hidden"
            except OSError as error:
                answer = str(error).encode() or b"failed"
            os.write(writer, answer)
        finally:
            os._exit(0)
    os.close(writer)
    deadline = time.monotonic() + limit
    answer, why = b"", None
    try:
        while why is None:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([reader], [], [], left)[0]:
                why = "the probe gave no answer within %g s" % limit
                break
            chunk = os.read(reader, 4096)
            if not chunk:
                why = "" if answer == b"hidden" else (answer.decode(errors="replace")
                                                      or "the probe ended without an answer")
            answer += chunk
    finally:
        os.close(reader)
        reap(child, deadline)
    return why or None


def reap(child, deadline):
    """Waits for the child until the deadline, then kills it."""
    while time.monotonic() < deadline:
        if os.waitpid(child, os.WNOHANG)[0]:
            return
        time.sleep(0.01)
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Run:
    """One run of the program in a session of its own, its output going to files of the case's
    journal as it comes: a process the program leaves behind may keep writing, and what it wrote is
    still there should the driver die. open_files: its limit of open descriptors, where the case sets
    one."""

    def __init__(self, command, stdin, journal, open_files=None, free_files=None, hidden=(), user=None,
                 **options):
        # A case that fills descriptors without a limit of its own fills them up to the limit it inherits.
        file_limit = open_files if open_files is not None else resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        paths = [folder.encode() for folder in hidden]
        self.started = time.monotonic()
        self.signalled = None  # when a signal was sent to it
        self.journal = journal
        os.makedirs(journal, exist_ok=True)
        with open(os.path.join(journal, "stdout"), "wb") as stdout, \
                open(os.path.join(journal, "stderr"), "wb") as stderr:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=stdout, stderr=stderr,
                                            start_new_session=True,
                                            # The descriptors it is to inherit are opened just before
                                            # it starts, where close_fds would close them again.
                                            close_fds=free_files is None,
                                            preexec_fn=lambda: prepare_program_process(
                                                paths, user, open_files, free_files, file_limit),
                                            **options)
        with open(os.path.join(journal, "session"), "w") as f:
            f.write("%d\n" % self.process.pid)
        try:
            self.process.stdin.write(stdin)
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def remaining(self):
        return max(0.0, LONGEST_RUN - (time.monotonic() - self.started))

    def wait(self):
        """The exit status (a negative signal number for a signal), or a text if it had to be killed."""
        try:
            status = self.process.wait(timeout=self.remaining())
        except subprocess.TimeoutExpired:
            status = "still running after %.0f s" % LONGEST_RUN
        # The time that counts: the whole run's, the time it took to stop after a signal, or after the
        # event its case measures from.
        self.took = time.monotonic() - (self.signalled or self.started)
        with open(os.path.join(self.journal, "status"), "w") as f:
            f.write("%r after %.1f s\n" % (status, self.took))
        return status

    def leftovers(self, bus):
        """What the program leaves once it has ended: its processes still running, and the files of
        device nodes still open, after the grace; the processes are then killed."""
        deadline = time.monotonic() + GRACE
        while True:
            processes, held = session_processes(self.process.pid), bus.held()
            if (not processes and not held) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        for pid in session_processes(self.process.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        return sorted(processes.values()), held

    def output(self, name):
        return read_file(os.path.join(self.journal, name))


def copy_as_installed(program, folder):
    """A copy of the program and its runtime in folder, laid out as installed; the copy's path."""
    runtime = runtime_folder(program)
    relative = os.path.relpath(runtime, os.path.dirname(os.path.dirname(program)))
    os.makedirs(os.path.join(folder, "bin"))
    shutil.copytree(runtime, os.path.join(folder, relative))
    shutil.copy2(program, os.path.join(folder, "bin"))
    return os.path.join(folder, "bin", os.path.basename(program))


def runtime_folder(program):
    """Where the program's runtime lies, laid out as installed: lib/sensor-tilt, or
    lib/<architecture>/sensor-tilt, beside the program's bin folder."""
    top = os.path.dirname(os.path.dirname(program))
    found = sorted(glob.glob(os.path.join(top, "lib", "sensor-tilt")) +
                   glob.glob(os.path.join(top, "lib", "*", "sensor-tilt")))
    if not found:
        raise FileNotFoundError("no runtime folder lib/sensor-tilt or lib/*/sensor-tilt in %s" % top)
    return found[0]


class Runner(Tally):
    def __init__(self, program, journal, uevent_delivery=None, launcher=()):
        super().__init__()
        self.program = os.path.abspath(program)
        self.launcher = list(launcher)
        self.journal = journal
        self.uevent_delivery = uevent_delivery
        self.scratch = tempfile.mkdtemp(prefix="sensor-tilt-usb-")
        os.chmod(self.scratch, 0o755)
        # The working folder and the home folder are empty folders of the tests': the runtime must not
        # look in the first, and finds nothing in the second unless a case puts it there.
        self.home = os.path.join(self.scratch, "home")
        self.firmware = os.path.join(self.scratch, "firmware")
        os.makedirs(self.home)
        os.makedirs(self.firmware)
        os.chmod(self.firmware, 0o755)
        with open(os.path.join(self.firmware, "audios.bin"), "wb") as f:
            f.write(IMAGE)
        os.chmod(os.path.join(self.firmware, "audios.bin"), 0o644)
        self.cases_run = 0
        self.hidden = []  # the machine's folders that show empty to the program

    def lay_out(self, case):
        """The case's own folders, with its audios.bin files: the environment they need, and the working
        folder."""
        self.cases_run += 1
        root = os.path.join(self.scratch, "case-%d" % self.cases_run)
        folders = {"setting": "setting", "home": "home/.libfreenect", "work": "work", "resources": "Resources",
                   "shared": "shared"}
        for folder in list(folders.values()) + ["home"]:
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            os.chmod(os.path.join(root, folder), 0o755)
        for planted in case.planted:
            folder = os.path.join(root, folders[planted.folder])
            path = os.path.join(folder, "audios.bin")
            if planted.content == FIFO:
                os.mkfifo(path)
            elif planted.content == DIRECTORY:
                os.mkdir(path)
            else:
                with open(path, "wb") as f:
                    f.write(planted.content)
            os.chmod(path, planted.mode)
            os.chown(path, planted.owner, planted.owner)
            os.chmod(folder, planted.folder_mode)
        shared = any(planted.folder == "shared" for planted in case.planted)
        setting = case.setting or os.path.join(root, "shared" if shared else "setting")
        return {"HOME": os.path.join(root, "home"), "LIBFREENECT_FIRMWARE_PATH": setting}, os.path.join(root, "work")

    def environment(self, bus, case):
        env = {k: v for k, v in os.environ.items() if not k.startswith("LIBFREENECT")}
        # The uevent delivery library is the driver's, not the program's.
        preload = [entry for entry in env.get("LD_PRELOAD", "").split(":")
                   if entry and entry != self.uevent_delivery]
        env["LD_PRELOAD"] = ":".join(preload)
        env["UMOCKDEV_DIR"] = bus.root()
        env["HOME"] = self.home
        if case.firmware_file:
            env["LIBFREENECT_FIRMWARE_PATH"] = self.firmware
        if case.together:
            # umockdev names each program's uevent socket by its descriptor number, the same in two
            # instances of one program: each needs a name of its own (uevent_socket_names.c).
            env["LD_PRELOAD"] = os.environ.get("SENSOR_TILT_UEVENT_SOCKET_NAMES", "") + ":" + env["LD_PRELOAD"]
        env.update(case.env)
        return env

    def installed_copy(self):
        """A copy of the program and its runtime, laid out as installed, in a folder every user may
        reach: a case run as another user must not depend on where the build tree lies (a checkout
        under /root, mode 0700, is out of that user's reach)."""
        copy = os.path.join(self.scratch, "installed")
        program = copy_as_installed(self.program, copy)
        for folder, _, _ in os.walk(copy):
            os.chmod(folder, 0o755)
        return program

    def reachable_launcher(self):
        """The launcher, with each file it names in a NAME=FILE word copied beside the installed copy."""
        launcher = []
        for word in self.launcher:
            name, _, path = word.partition("=")
            if path and os.path.isfile(path):
                folder = os.path.join(self.scratch, "launcher")
                os.makedirs(folder, mode=0o755, exist_ok=True)
                word = "%s=%s" % (name, shutil.copy2(path, folder))
                os.chmod(os.path.join(folder, os.path.basename(path)), 0o644)
            launcher.append(word)
        return launcher

    def bus_for(self, case):
        options = dict(private_nodes=case.user == "denied", fault_at=case.fault_at, comes_back_after=case.back_after,
                       reply_delay=case.reply_delay, journal=os.path.join(self.journal, "bus"),
                       leaves_after=case.leaves_after, reset_forgets=case.reset_forgets, hold_at=case.hold_at,
                       reset_reenumerates=case.reset_reenumerates)
        if case.sensors:
            return usb_bus.SensorBus([], case.fault, sensors=[usb_bus.model_parts(model, not boot_state)
                                                              for model, boot_state in case.sensors],
                                     places=case.places, **options)
        parts = usb_bus.model_parts(case.model, not case.boot_state) if case.model else []
        return usb_bus.SensorBus(parts, case.fault, **options)

    def run_case(self, case):
        bus = self.bus_for(case)
        user = (NOBODY, NOBODY) if case.user != "root" else None
        problems = []
        if case.together and not os.environ.get("SENSOR_TILT_UEVENT_SOCKET_NAMES"):
            problems.append(("preload", "SENSOR_TILT_UEVENT_SOCKET_NAMES names the tests' uevent_socket_names "
                             "library", "not set"))
        try:
            env = self.environment(bus, case)
            cwd = self.home
            if case.planted is not None:
                laid_out, cwd = self.lay_out(case)
                env.update(laid_out)
            if case.user != "root":
                command = self.reachable_launcher() + [self.installed_copy()]
            else:
                command = self.launcher + [self.program]
            # The first run's journal is the case's own, which the driver shows should this process die.
            journals = [self.journal] + [os.path.join(self.journal, "run %d" % number)
                                         for number in range(2, len(case.together or [None]) + 1)]
            if case.image is not None:
                env["LIBFREENECT_FIRMWARE_PATH"] = self.image_folder(case.image)

            def start(journal):
                return Run(command, case.stdin, journal, cwd=cwd, env=env, open_files=case.open_files,
                           free_files=case.free_files, hidden=self.hidden, user=user)

            runs = [start(journal) for journal in (journals[:1] if case.second_at_boot else journals)]
            run = runs[0]
            if case.second_at_boot:
                if not bus.booted.wait(run.remaining()):
                    problems.append(("second", "started once the boot reply was read", "it never was"))
                runs += [start(journal) for journal in journals[1:]]
            if case.stop_with is not None:
                started = {"upload": bus.upload_started, "return": bus.departed, "hold": bus.holding}[case.stop_during]
                if started.wait(run.remaining()):
                    os.kill(run.process.pid, case.stop_with)
                    if case.stopped_for is None:
                        run.signalled = time.monotonic()
                    else:
                        time.sleep(case.stopped_for)
                        os.kill(run.process.pid, signal.SIGCONT)
                else:
                    problems.append(("signal", "sent during the %s" % case.stop_during,
                                     "the %s never started" % case.stop_during))
            statuses = [each.wait() for each in runs]
            status = statuses[0]
            processes, held = [], []
            for each in runs:
                left, held = each.leftovers(bus)
                processes += left
            if case.rerun:
                # The step the first run was stopped at goes on (a reply comes, for no one), then the
                # owner runs the program again, without replugging.
                if bus.resume_hold():
                    time.sleep(0.2)
                again = start(os.path.join(self.journal, "run 2"))
                runs.append(again)
                statuses.append(again.wait())
                left, held = again.leftovers(bus)
                processes += left
        finally:
            bus.close()
        low, high = case.seconds
        window = "%g to %g" % (low, high)
        failed_before = self.failed
        if case.together:
            # Which of the two wins is the scheduler's choice.
            outcomes = [(dialogue(reach), exit_code(case, expected)) for reach, expected in case.together]
            seen = [(each.output("stdout"), each_status) for each, each_status in zip(runs, statuses)]
            console = [("outcomes", sorted(outcomes, key=repr), sorted(seen, key=repr))]
            console += [("stderr %d" % number, b"", each.output("stderr")) for number, each in enumerate(runs)]
        else:
            console = [("stdout", dialogue(case.reach), run.output("stdout")),
                       ("stderr", b"", run.output("stderr")),
                       ("exit", exit_code(case), status)]
        if case.rerun:
            again_reach, again_status = case.rerun
            console += [("rerun stdout", dialogue(again_reach), runs[-1].output("stdout")),
                        ("rerun stderr", b"", runs[-1].output("stderr")),
                        ("rerun exit", posix_exit_code(again_status), statuses[-1])]
        took = max(each.took for each in runs)
        if case.measured_from == "departure":
            # What the bound is about: the device's departure, not the program's start, which an emulator
            # or a sanitizer makes slow.
            took = runs[0].took - (bus.departed_at - runs[0].started) if bus.departed_at else took
        if case.image is not None:
            moments = [moment for moment, entry in bus.timeline() if entry[1] in ("write page", "boot")]
            print("  %s: the run took %.2f s, the upload %.2f s (the first page's command to the boot command)"
                  % (case.name, runs[0].took, moments[-1] - moments[0] if moments else float("nan")))
        self.compare(case.name, problems + console + [
            ("commands", case.or_commands if bus.commands() == case.or_commands else case.commands, bus.commands()),
            ("pages", [], self.wrong_pages(bus, case)),
            ("seconds", window, window if low <= took <= high else "%.1f" % took),
            ("left", [], processes),
            ("held", [], held),
        ])
        if self.failed > failed_before:
            print("  what the bus saw, in seconds from the start:")
            for line in bus.story(run.started):
                print("    " + line)

    def image_folder(self, image):
        """A folder of the case's with that image as its audios.bin."""
        folder = os.path.join(self.scratch, "image")
        os.makedirs(folder, mode=0o755)
        with open(os.path.join(folder, "audios.bin"), "wb") as f:
            f.write(image)
        os.chmod(os.path.join(folder, "audios.bin"), 0o644)
        return folder

    @staticmethod
    def wrong_pages(bus, case):
        """What the audio bootloader was given that is not the image's, at its place; and, when it came
        back and tilted, each page of the image it was not given."""
        pages = image_pages(IMAGE if case.image is None else case.image)
        memory = bus.uploaded()
        wrong = ["0x%08x: not the image's" % address for address, data in sorted(memory.items())
                 if pages.get(address) != data]
        uploads = case.boot_state or any(boot_state for _, boot_state in case.sensors or [])
        tilted = case.reach != "working" or (case.rerun and case.rerun[0] != "working")
        if (case.firmware_file or case.planted or case.image) and tilted and uploads:
            wrong += ["0x%08x: never written" % address for address in sorted(set(pages) - set(memory))]
        return wrong


def may_upload_from_system(case):
    """Whether the machine's firmware folders could change the case: an upload, with no image of the
    case's own that comes before them. Cases run as another user set up theirs in ~/.libfreenect."""
    uploads = case.boot_state or any(boot_state for _, boot_state in case.sensors or [])
    return uploads and not case.firmware_file and case.user == "root"


def run_in_this_process(options, case):
    """The case's driver: its bus, the run and the verdict, with the journal in options.journal."""
    if case.user != "root" and os.geteuid() != 0:
        return skip("%s: running the program as another user needs root" % case.name)
    launcher = options.launcher or []
    wrong = unloadable_preloads(launcher, options.program)
    if wrong:
        print("FAIL %s" % case.name)
        print("  the launcher's preload library, without which the program would reach this machine's own "
              "USB bus: %s" % "; ".join(wrong))
        return 1
    usb, held = usb_folders(), system_firmware()
    why_not = can_hide(usb + held) if usb or held else None
    if why_not is not None:
        if launcher and usb:
            return skip("%s: a program under the launcher depends on its loader taking umockdev's preload "
                        "library, and no mount namespace with empty folders over %s can be made to keep it off "
                        "this machine's own USB bus should it not (%s)" % (case.name, " and ".join(usb), why_not))
        if held and may_upload_from_system(case):
            return skip("%s: %s hold an audios.bin, which the program would take, and no mount namespace with "
                        "empty folders over them can be made (%s)" % (case.name, " and ".join(held), why_not))
    runner = Runner(options.program, options.journal, options.uevent_delivery, launcher)
    runner.hidden = usb + held if why_not is None else []
    try:
        runner.run_case(case)
    finally:
        shutil.rmtree(runner.scratch, ignore_errors=True)
    return 0 if runner.failed == 0 and runner.passed == 1 else 1


def describe_end(returncode):
    if returncode < 0:
        return "was killed by %s" % signal.Signals(-returncode).name
    return "ended with status %d" % returncode


class CaseDrivers(Tally):
    """Runs each case in a driver process of its own, and reports the case itself where that process
    gives no verdict."""

    def __init__(self, options):
        super().__init__()
        self.options = options
        self.skipped = 0

    def command(self, case, journal):
        command = [sys.executable, os.path.abspath(__file__), "--program", self.options.program,
                   "--in-this-process", slug(case.name), "--journal", journal]
        if self.options.uevent_delivery:
            command += ["--uevent-delivery", self.options.uevent_delivery]
        # One word an argument, and in the --name=value form, for words that start with "-".
        command += ["--launcher-arg=" + word for word in self.options.launcher or []]
        return command

    def environment(self):
        env = dict(os.environ)
        if self.options.uevent_delivery:
            # Ahead of umockdev's preload library, whose connect goes straight to the C library's.
            env["LD_PRELOAD"] = ":".join(filter(None, [self.options.uevent_delivery, env.get("LD_PRELOAD")]))
        return env

    def run(self, case):
        journal = tempfile.mkdtemp(prefix="sensor-tilt-usb-case-")
        try:
            driver = subprocess.Popen(self.command(case, journal), stderr=subprocess.PIPE, env=self.environment())
            try:
                _, stderr = driver.communicate(timeout=CASE_DRIVER_LIMIT)
                ended = describe_end(driver.returncode)
            except subprocess.TimeoutExpired:
                driver.kill()
                _, stderr = driver.communicate()
                ended = "was still running after %.0f s, and was killed" % CASE_DRIVER_LIMIT
            sys.stdout.flush()
            if driver.returncode in (0, 1, SKIPPED):
                # Its verdict is in; what it wrote to standard error goes on as it came.
                sys.stderr.write(stderr.decode(errors="replace"))
                sys.stderr.flush()
                if driver.returncode == 0:
                    self.passed += 1
                elif driver.returncode == SKIPPED:
                    self.skipped += 1
                else:
                    self.failed += 1
                return
            self.report_lost_verdict(case, ended, stderr, journal)
        finally:
            shutil.rmtree(journal, ignore_errors=True)

    def report_lost_verdict(self, case, ended, stderr, journal):
        self.failed += 1
        status = read_file(os.path.join(journal, "status"))
        session = read_file(os.path.join(journal, "session"))
        if session:
            # The program, and what it started, outlive their driver in a session of their own: they
            # end with it.
            try:
                os.killpg(int(session), signal.SIGKILL)
            except ProcessLookupError:
                pass
        print("FAIL %s" % case.name)
        print("  driver   %s before its verdict" % ended)
        print("  its standard error: %r" % stderr.decode(errors="replace"))
        print("  stdout   %r" % read_file(os.path.join(journal, "stdout")))
        print("  stderr   %r" % read_file(os.path.join(journal, "stderr")))
        print("  exit     %s" % (status.decode().strip() if status else "the program had not ended"))
        print("  what the bus saw, in seconds from its start:")
        for line in (read_file(os.path.join(journal, "bus")) or b"").decode(errors="replace").splitlines():
            print("    " + line)
        sys.stdout.flush()

    def finish(self):
        """A run with cases skipped and none failed is a skip; the skipped cases said why."""
        if self.skipped and not self.failed:
            print("%d passed, %d skipped" % (self.passed, self.skipped))
            return SKIPPED
        return super().finish()


def chosen_cases(parser, options):
    by_slug = {slug(case.name): case for case in CASES}
    if len(by_slug) != len(CASES):
        seen = {}
        for case in CASES:
            seen.setdefault(slug(case.name), []).append(case.name)
        parser.error("cases whose names give the same slug: %s" % [names for names in seen.values()
                                                                    if len(names) > 1])
    if not options.case:
        return [case for case in CASES if options.only is None or options.only in case.name]
    by_name = {case.name: case for case in CASES}
    unknown = [name for name in options.case if name not in by_slug and name not in by_name]
    if unknown:
        parser.error("no case %s (--list names them all)" % ", ".join(repr(name) for name in unknown))
    return [by_slug.get(name) or by_name[name] for name in options.case]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--list", action="store_true", help="name each case by its slug, one a line, and stop")
    parser.add_argument("--case", action="append", help="run this case (a slug or the whole name); repeatable")
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    parser.add_argument("--uevent-delivery", help="the library preloaded into each case's driver process")
    parser.add_argument("--from-closed-folder", action="store_true",
                        help="run a copy of the program from a folder only its owner may enter, as a checkout"
                             " under /root is")
    parser.add_argument("--launcher-arg", dest="launcher", action="append", metavar="WORD",
                        help="a word of the command that starts the program, as qemu for a cross-built one;"
                             " one an argument, in order, as --launcher-arg=WORD")
    parser.add_argument("--in-this-process", metavar="SLUG", help=argparse.SUPPRESS)
    parser.add_argument("--journal", help=argparse.SUPPRESS)
    options = parser.parse_args()
    cases = chosen_cases(parser, options)
    if options.list:
        for case in cases:
            print(slug(case.name))
        return 0
    if not options.program:
        parser.error("--program is needed to run the cases")
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        print("run this under umockdev-wrapper, which puts the emulated bus in the program's way")
        return 1
    if options.uevent_delivery:
        options.uevent_delivery = os.path.abspath(options.uevent_delivery)
    if options.in_this_process:
        return run_in_this_process(options, next(case for case in CASES if slug(case.name) == options.in_this_process))
    closed = None
    if options.from_closed_folder:
        closed = tempfile.mkdtemp(prefix="sensor-tilt-closed-")  # mode 0700
        options.program = copy_as_installed(os.path.abspath(options.program), os.path.join(closed, "checkout"))
    try:
        drivers = CaseDrivers(options)
        for case in cases:
            drivers.run(case)
        return drivers.finish()
    finally:
        if closed:
            shutil.rmtree(closed, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
