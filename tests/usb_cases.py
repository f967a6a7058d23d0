#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the libusb build of sensor-tilt against sensors on an emulated USB
bus, with the real libusb doing the work, and checks
the exact commands that reached the devices, the console bytes, that
nothing reached standard error (or, where a case asks for them, the
runtime's diagnostics), the exit status, how long the run took,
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
programs together, or give the program few descriptors, or users and groups
of its own (shown over /etc/passwd and /etc/group to the program alone). A
case that asks for diagnostics sets SENSOR_TILT_DEBUG=1 and checks each line
the runtime writes to standard error; every other case checks that it stays
empty.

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
machine's, but where two programs start together uevent_socket_names.c, which
the program's compiler builds, goes first in the launcher's LD_PRELOAD= word, as
stderr_filled_after_poll.c does in the case that needs it. A NAME=FILE word of the launcher is copied, with the program, where
a case run as another user can reach it. The guest's loader passes over a
preload library it cannot load with no more than a warning, so each case
first checks that each library a LD_PRELOAD= word names is a readable ELF
file of the program's architecture.
"""

import argparse
import concurrent.futures
import ctypes
import fcntl
import glob
import itertools
import os
import pwd
import re
import resource
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

import cpu_quota
import usb_bus
from case_report import (OPEN_LIMIT, RETURN_LIMIT, RUN_LIMIT, SILENCE_LIMIT, SKIPPED, STATUSES, OwnRecord, Tally,
                         dialogue, posix_exit_code, skip, unloadable_preloads)
from usb_bus import audio_command, motor_command
from usb_bus import GONE_AT_CLAIM, HOLD_CHUNK, HOLD_REPLY, LEAVES_AT_CLAIM, NODE_GONE
from usb_bus import (AUDIO_PULLED_AT_COMMAND, AUDIO_PULLED_BEFORE_REPLY, BACK_IN_BOOT_STATE, BUSY, COMMAND_STALLS,
                     GONE, NEVER_COMES_BACK, REPLY_NEVER_COMES, REPLY_STALLS, REPLY_WRONG_MAGIC,
                     SENSOR_PULLED_AT_COMMAND, SENSOR_PULLED_BEFORE_REPLY, SILENT, WRONG_MAGIC,
                     AUDIO_PULLED_URB_KEPT, SENSOR_PULLED_URB_KEPT)

NOBODY = 65534


class NeedsRoot(Exception):
    """A case plants a file or folder that another user or group owns, which only root can make."""


def give(path, owner, group):
    """Has owner and group (None: whoever runs the case) own a planted path."""
    if owner is None and group is None:
        return
    if os.geteuid() != 0:
        raise NeedsRoot(path)
    os.chown(path, -1 if owner is None else owner, -1 if group is None else group)


LONGEST_RUN = RUN_LIMIT  # seconds: no run may take longer, whatever the case allows
CASE_DRIVER_LIMIT = 60.0  # seconds for a case's whole driver process: its bus, the run and the checks
QUICK = (0, 5)  # what most cases allow: no sensor that stops answering may hang the program
AT_ONCE = (0, 1)
# A device that stops answering is given up after 4 s, not sooner.
SILENCE = (SILENCE_LIMIT - 0.2, SILENCE_LIMIT + 2)
# The same, and its transfer's cancellation waited on for 0.4 s more before it is abandoned.
ABANDONED = (SILENCE_LIMIT + 0.3, SILENCE_LIMIT + 3)
# A device that never comes back after its upload is looked for 10 s.
NEVER_BACK = (RETURN_LIMIT - 1, RETURN_LIMIT + 2)
# Another program's upload is waited for until the open's limit, 10.5 s.
OPEN_LIMIT_REACHED = (OPEN_LIMIT - 0.2, OPEN_LIMIT + 2)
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
# What the runtime's diagnostics say each status means.
STATUS_MEANINGS = {
    NO_SENSOR: "no sensor is attached, or it was unplugged during the firmware upload",
    NO_PERMISSION: "this user may not open the device that moves the motor",
    NOT_REACHABLE: "another program holds the device that moves the motor, or nothing attached moves it",
    LIBRARY_FAILED: "libusb could not start or list the bus, or the runtime is short of descriptors or memory",
    TILT_FAILED: "the motor did not take the tilt command",
    FIRMWARE_MISSING: "the audio device runs no firmware: no audios.bin passed the checks, or the device did not "
                      "take it",
    TIMED_OUT: "the sensor stopped answering, or did not come back in time",
}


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
    """The upload's commands as the audio device logs them: each page write, then the boot (their tags, new
    at each run, are judged apart), with no reset before them (one comes only where the device answers out
    of step); until: the number of upload commands that reached it (all when None)."""
    size, boot = struct.unpack_from("<II", image, 16)
    commands = [("audio", "write page", "0x%x bytes at 0x%08x" % (len(data), address))
                for address, data in sorted(image_pages(image).items())]
    commands.append(("audio", "boot", "at 0x%08x" % boot))
    return commands[:until]


LEAVES = ("audio", "leaves the bus")


class UploadCutShort:
    """The upload's commands up to wherever a limit cut it: a start of upload(image) of at least `least`
    commands but not the whole, where how many fit depends on the machine's speed."""

    def __init__(self, image, least):
        self.whole = upload(image)
        self.least = least

    def __eq__(self, commands):
        return self.least <= len(commands) < len(self.whole) and commands == self.whole[:len(commands)]

    def __repr__(self):
        return "the first %d to %d of the upload's %d commands" % (self.least, len(self.whole) - 1,
                                                                   len(self.whole))


def cleared(endpoint, device="audio"):
    """A halted bulk endpoint cleared (CLEAR_HALT)."""
    return (device, "clear halt", endpoint)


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
                 cpu_share=None, image=IMAGE, timed_from_command=False, rerun=None, diagnostics=None,
                 accounts=None, motor_moves=0, motor_stops_as=usb_bus.MOTOR_STOPPED, one_record=False,
                 leaves_after=0, reset_forgets=True, hold_at=None, second_at_boot=False, measured_from="start",
                 motor_serial=False, second_at_tilt=False, stop_after=0,
                 reset_reenumerates=False, or_commands=None, stderr_never_drains=False, stderr_read=None,
                 rerun_within=QUICK[1], stderr_filled_after_poll=False, or_silent_under_qemu=False):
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
        # when stop_with is sent: once the "upload" has started, once the audio device has left the bus
        # after it, for the "return", or once the tilt command has reached the device, for the "tilt"
        self.stop_during = stop_during
        self.stop_after = stop_after  # seconds from that moment until stop_with is sent
        # two programs started together: both outcomes, as (reach, status), in any order
        self.together = together
        self.leaves_after = leaves_after  # seconds from the boot reply's read until the audio device leaves
        self.reset_forgets = reset_forgets  # whether a reset puts the bootloader back in step
        self.hold_at = hold_at  # where the upload is held (usb_bus.py), for stop_during="hold"
        # what a second run gives, as (reach, status), started on the same bus once the first has ended (a
        # second later, or once any hold is resumed), within rerun_within
        self.rerun = rerun
        self.rerun_within = rerun_within  # the seconds the second run may take at most
        self.second_at_boot = second_at_boot  # with together: the second program starts once the boot reply is read
        self.second_at_tilt = second_at_tilt  # with together: the second starts once the first's tilt command came
        # a 1414's motor device has a serial (by default it has none, as no real one is known to)
        self.motor_serial = motor_serial
        # what seconds is measured from: the program's "start", the audio device's "departure" from the bus, or
        # the "claim" that ends the open, where the tilt starts
        self.measured_from = measured_from
        self.reset_reenumerates = reset_reenumerates  # the first reset makes the audio device another
        self.or_commands = or_commands  # another log the case takes, where the scheduler chooses between two
        # the first run's standard error never drains until every run has ended: a pipe already full
        # (PIPE_FULL), one empty nobody reads (PIPE_UNREAD), a terminal nobody reads (TERMINAL_UNREAD) or one
        # stopped as Ctrl-S stops it (TERMINAL_STOPPED); False: a file of the journal's
        self.stderr_never_drains = stderr_never_drains
        # the first run's standard error a pipe (PIPE_READ) or a terminal (TERMINAL_READ) that the driver reads
        # as it comes into the journal's file; None: that file itself
        self.stderr_read = stderr_read
        # another writer fills that pipe each time a poll of the program's finds it writable, before the poll
        # returns (stderr_filled_after_poll.c, which SENSOR_TILT_STDERR_FILLED_AFTER_POLL names)
        self.stderr_filled_after_poll = stderr_filled_after_poll
        # under qemu-user, standard error may stay empty instead of holding the diagnostics: qemu 7.2 has no
        # pwritev2, so a line for another user's pipe is dropped as on a kernel without RWF_NOWAIT for pipes
        self.or_silent_under_qemu = or_silent_under_qemu
        self.open_files = open_files  # the program's limit of open files (RLIMIT_NOFILE)
        self.free_files = free_files  # descriptors left free under that limit: the rest are open when it starts
        # the share of one core the program runs under, with a busy loop beside it, and the quota's period
        # in microseconds (cpu_quota.py), as (share, period)
        self.cpu_share = cpu_share
        self.image = image  # the audios.bin of firmware_file
        # seconds counts from the first command the bus saw, not from the program's start: a silence is
        # the device's, from the command it leaves unanswered, and a program under an emulator and a CPU
        # quota takes seconds to start
        self.timed_from_command = timed_from_command
        # the lines the runtime writes to standard error with SENSOR_TILT_DEBUG=1 (set unless env sets it),
        # each without its "sensor-tilt: " (see Diagnostics); None: standard error stays empty
        self.diagnostics = diagnostics
        self.accounts = accounts  # the users and groups the program sees (Accounts), where not the machine's
        # seconds a 1414's motor reports moving after the command (None: for ever), and what it reports then
        self.motor_moves = motor_moves
        self.motor_stops_as = motor_stops_as
        # the programs started together share one record of the motor's limits (else each has its own)
        self.one_record = one_record
        self.driver_limit = CASE_DRIVER_LIMIT


FIFO, DIRECTORY = "a FIFO", "a directory"
PIPE_FULL, TERMINAL_UNREAD, TERMINAL_STOPPED = "a full pipe", "a terminal nobody reads", "a terminal stopped"
PIPE_UNREAD = "a pipe nobody reads"
PIPE_READ, TERMINAL_READ = "a pipe read as it comes", "a terminal read as it comes"


class Step:
    """One run of a case about the motor's limits, which typed "10": how far its dialogue gets and its
    status; it starts at once after the run before it has ended (after=None), or after seconds from the
    last tilt command the bus took, the sensor's last change. aged: as after, but at once, the sensor's
    record made older by what is left of those seconds instead (age_records)."""

    def __init__(self, reach, status=0, after=None, aged=None, killed_at_tilt=False, env=None):
        self.reach = reach
        self.status = status
        self.after = after
        self.aged = aged
        # settings of the run's own, each a text, a function of the case's scratch folder giving it, FRESH (a
        # new folder of the user's), or None to leave it unset
        self.env = env or {}
        # killed (SIGKILL) as soon as its tilt command has reached the device, before any answer
        self.killed_at_tilt = killed_at_tilt
        self.sends = 1 if reach == "done" or killed_at_tilt else 0


FRESH = "a new folder of the user's"


class RecordCase(Case):
    """Runs of the program one after another on one sensor, with one record of the motor's limits, in the
    state folder of the home folder the password database gives the user (shown to the program alone: a
    folder of the case's, which HOME names too unless a step says otherwise); each run that tilts puts one
    tilt command on the bus, and one refused puts none. prepare(home folder) lays out the home folder before
    the first run; damage(record folder), once the first run has ended, does something to whatever is in
    its sensor-tilt folder; inspect(home folder) returns what is wrong with the folders once all have run,
    as (what, expected, actual)."""

    def __init__(self, name, model, steps, prepare=None, damage=None, inspect=None, driver_limit=None, fault=None,
                 motor_serial=False):
        tilt = motor_command(10) if model == "1414" else audio_command(10)
        super().__init__(name, model, b"10\n", None, [tilt for step in steps if step.sends], fault=fault,
                         motor_serial=motor_serial)
        self.steps = steps
        self.prepare = prepare
        self.damage = damage
        self.inspect = inspect
        self.driver_limit = driver_limit or CASE_DRIVER_LIMIT


RETRY = STATUSES["retry"]  # less than a second since the last change
TOO_MANY_CHANGES = STATUSES["too_many_changes"]  # 15 changes in a row, and no rest since
STILL_MOVING = STATUSES["motor_still_moving"]  # the 1414's motor still moving 3 s after the command
REST = 20.0  # seconds of rest the motor needs after 15 changes in a row
A_SECOND_AND_MORE = 1.1  # a change's wait, and what a slow machine's clocks may differ by


# A record of the motor's limits: its time, of the last change, in milliseconds since boot.
RECORD = re.compile(rb"(sensor-tilt motor 1\nboot [0-9a-f-]{36}\nlast )([0-9]{20})(\nchanges [0-9]{2}\n)", re.S)


def age_records(folder, seconds):
    """Makes each record in the folder that many seconds older, as if they had passed: for the runtime, which
    reads the time since the last change off its clock and the record, the state a wait would leave."""
    for name, (kind, data) in record_files(folder).items():
        match = RECORD.fullmatch(data or b"")
        if kind != "file" or not match:
            raise ValueError("%s is no record of the motor's limits: %r" % (name, data))
        with open(os.path.join(folder, name), "r+b") as f:
            f.write(match.group(1) + b"%020d" % (int(match.group(2)) - round(seconds * 1000)) + match.group(3))


def record_files(folder):
    """What a sensor-tilt folder holds, by name: (kind, bytes where it is a file)."""
    found = {}
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        mode = os.lstat(path).st_mode
        found[name] = ("file", read_file(path)) if stat.S_ISREG(mode) else ("link" if stat.S_ISLNK(mode) else
                                                                              "other", None)
    return found


def damaged_with(kind):
    """Puts something in place of each record in the folder: damaged bytes, a link, a FIFO, a file of
    another user's."""
    def damage(folder):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if kind == "garbage":
                with open(path, "wb") as f:
                    f.write(b"x" * 99)
            elif kind == "long":
                with open(path, "ab") as f:
                    f.write(b"7" * (1 << 20))
            elif kind == "cut short":
                os.truncate(path, 50)
            elif kind == "link":
                os.unlink(path)
                os.symlink(os.path.join(os.path.dirname(os.path.dirname(folder)), "elsewhere"), path)
            elif kind == "FIFO":
                os.unlink(path)
                os.mkfifo(path, 0o600)
            elif kind == "another's":
                give(path, NOBODY, NOBODY)
    return damage


ELSEWHERE = b"a file of the user's that a link in the record folder points to\n"


def state_folder(home):
    return os.path.join(home, ".local", "state")


def record_folder(home):
    return os.path.join(state_folder(home), "sensor-tilt")


def make_state_folder(home):
    os.makedirs(state_folder(home), mode=0o700)


def elsewhere_untouched(home):
    """The file a link at the record's name pointed to is neither written nor made, and the record is a
    file again."""
    path = os.path.join(home, ".local", "elsewhere")
    kinds = sorted(kind for kind, _ in record_files(record_folder(home)).values())
    return [("elsewhere", ELSEWHERE, read_file(path)), ("record", ["file"], kinds)]


def lay_out_elsewhere(home):
    make_state_folder(home)
    with open(os.path.join(home, ".local", "elsewhere"), "wb") as f:
        f.write(ELSEWHERE)


def nothing_in_record_folder(home):
    """Nothing was written in the record folder that is not the user's own."""
    return [("planted", {}, record_files(record_folder(home)))]


def record_named(name):
    """The record's file is named for the sensor, by its serial or its port path."""
    def inspect(home):
        return [("record", [name], sorted(record_files(record_folder(home))))]
    return inspect


def one_record(home):
    return [("record", ["file"], sorted(kind for kind, _ in record_files(record_folder(home)).values()))]


def record_folder_of(mode, owner=None):
    def prepare(home):
        make_state_folder(home)
        folder = record_folder(home)
        os.mkdir(folder)
        os.chmod(folder, mode)
        give(folder, owner, owner)
    return prepare


def tree(folder):
    """What lies under the folder, each entry as (path from it, kind, owner), links not followed."""
    found = []
    for top, folders, files in os.walk(folder):
        for name in sorted(folders + files):
            path = os.path.join(top, name)
            status = os.lstat(path)
            kind = "link" if stat.S_ISLNK(status.st_mode) else "folder" if stat.S_ISDIR(status.st_mode) else "file"
            found.append((os.path.relpath(path, folder), kind, status.st_uid))
    return found


def another_users_home(scratch):
    return os.path.join(scratch, "tilter-home")


def root_owned_target(scratch):
    return os.path.join(scratch, "root-owned")


def lay_out_another_users_home(home):
    """Another user's home folder beside the case's (as HOME keeps it under sudo -E), whose ~/.local/state is
    a link, that user's, to a folder root owns."""
    scratch = os.path.dirname(home)
    other, target = another_users_home(scratch), root_owned_target(scratch)
    os.mkdir(target, 0o755)
    os.makedirs(os.path.join(other, ".local"), mode=0o755)
    os.symlink(target, os.path.join(other, ".local", "state"))
    for path in (other, os.path.join(other, ".local"), os.path.join(other, ".local", "state")):
        os.lchown(path, NOBODY, NOBODY)


def another_users_home_untouched(home):
    """Nothing made in the other user's home folder, nor in the folder its link names; the record in the
    user's own."""
    scratch = os.path.dirname(home)
    return [("other home", [(".local", "folder", NOBODY), (".local/state", "link", NOBODY)],
             tree(another_users_home(scratch))),
            ("link's target", [], tree(root_owned_target(scratch)))] + one_record(home)


def state_linked_by_another_user(home):
    """The user's ~/.local/state a link that another user owns, to a folder root owns."""
    target = root_owned_target(os.path.dirname(home))
    os.mkdir(target, 0o755)
    os.mkdir(os.path.join(home, ".local"), 0o700)
    os.symlink(target, state_folder(home))
    os.lchown(state_folder(home), NOBODY, NOBODY)


def own_state_folder_elsewhere(scratch):
    return os.path.join(scratch, "own-state")


def state_linked_by_the_user(home):
    """The user's ~/.local/state a link of the user's own, to a folder of the user's own elsewhere."""
    target = own_state_folder_elsewhere(os.path.dirname(home))
    os.mkdir(target, 0o700)
    os.mkdir(os.path.join(home, ".local"), 0o700)
    os.symlink(target, state_folder(home))


def record_through_own_link(home):
    """The record kept in the folder the user's own link names, and nothing else made there."""
    return [("link's target", [("sensor-tilt", "folder", os.getuid()),
                               ("sensor-tilt/serial-" + usb_bus.SERIAL, "file", os.getuid())],
             tree(own_state_folder_elsewhere(os.path.dirname(home))))]


def link_target_untouched(home):
    return [("link's target", [], tree(root_owned_target(os.path.dirname(home))))]


LOCKS_HELD = []  # the files whose locks a case holds, open until the driver ends


def record_locked_by_another_process(home):
    """An empty record, as a first run leaves it, that another process of the user's (the driver, here)
    holds a lock on for as long as the case runs."""
    make_state_folder(home)
    folder = record_folder(home)
    os.mkdir(folder, 0o700)
    record = open(os.path.join(folder, "serial-" + usb_bus.SERIAL), "wb")
    os.chmod(record.name, 0o600)
    fcntl.lockf(record, fcntl.LOCK_EX)
    LOCKS_HELD.append(record)


def record_cases():
    """The motor's limits, kept across runs: a change a second, and 20 s of rest after 15 in a row."""
    cases = []
    for model in ("1414", "1473"):
        cases.append(RecordCase("%s run twice back to back: the second is refused, and sends nothing" % model,
                                model, [Step("done"), Step("working", RETRY)]))
    # A command that may have reached the motor counts, whether or not its answer comes: the run killed
    # while it waits for the answer has recorded it, and the next run, within the second, sends nothing.
    for model, fault in (("1414", SILENT), ("1473", usb_bus.REPLY_LOST)):
        cases.append(RecordCase("%s killed before its tilt command is answered: the next run is refused, and "
                                "sends nothing" % model, model,
                                [Step("working", killed_at_tilt=True), Step("working", RETRY)], fault=fault))
    # One the kernel refused at its submission reached nothing: it is not counted, and the next run tilts.
    # libusb says the refusal of a control transfer is an I/O error, of a bulk transfer a want of memory.
    for model, status in (("1414", TILT_FAILED), ("1473", LIBRARY_FAILED)):
        cases.append(RecordCase("%s whose tilt command the kernel refuses at its submission counts no change: the "
                                "next run tilts at once" % model, model,
                                [Step("working", status), Step("done")], fault=usb_bus.SUBMISSION_REFUSED))
    # Only the program that holds the sensor's device, claimed, reads and writes its record: a lock on it
    # decides nothing between two runs (the claim does), and one some other process holds stops nothing.
    cases.append(RecordCase("1473 whose limits record another process holds a lock on tilts at once", "1473",
                            [Step("done"), Step("working", RETRY)], prepare=record_locked_by_another_process))
    cases.append(RecordCase("1414 run again a second after its change tilts", "1414",
                            [Step("done"), Step("done", after=A_SECOND_AND_MORE)]))
    # A refused change starts no new wait: the refusals 10 s after the 15th do not push back its end. The
    # seconds between the runs are the record's, aged (the case above waits out a real second).
    cases.append(RecordCase(
        "1414 changed 15 times a second apart refuses a 16th, and tilts after 20 s of rest", "1414",
        [Step("done")] + [Step("done", aged=A_SECOND_AND_MORE)] * 14 +
        [Step("working", TOO_MANY_CHANGES, aged=A_SECOND_AND_MORE), Step("working", TOO_MANY_CHANGES, aged=10),
         Step("done", aged=REST + 0.5)]))
    # Whatever is found at the record's name, the next run tilts; the one after it is refused, so the record
    # was replaced.
    for what, kind, inspect in [("damaged", "garbage", None), ("longer than a record", "long", None),
                                ("cut short", "cut short", None),
                                ("a symbolic link", "link", elsewhere_untouched), ("a FIFO", "FIFO", None),
                                ("a file of another user's", "another's", None)]:
        cases.append(RecordCase("1473 whose limits record is %s tilts, and replaces it" % what, "1473",
                                [Step("done"), Step("done"), Step("working", RETRY)], damage=damaged_with(kind),
                                prepare=lay_out_elsewhere if kind == "link" else None, inspect=inspect))
    # A sensor is known by its serial, as the kernel read it (sysfs), else as it gives it; one that does neither
    # at once, by its port. A 1414's motor device has no serial, as far as is known: its port names it.
    cases.append(RecordCase("1414 whose motor device has no serial keeps its limits under its port", "1414",
                            [Step("done"), Step("working", RETRY)], inspect=record_named("port-1-1.2")))
    cases.append(RecordCase("1414 whose motor device has a serial keeps its limits under it", "1414",
                            [Step("done"), Step("working", RETRY)], inspect=record_named("serial-A00366A08793039A"),
                            motor_serial=True))
    cases.append(RecordCase("1414 that never answers its serial request keeps its limits under the serial the "
                            "kernel read", "1414", [Step("done"), Step("working", RETRY)], fault=usb_bus.SERIAL_SILENT,
                            inspect=record_named("serial-A00366A08793039A"), motor_serial=True))
    cases.append(RecordCase("1414 whose serial neither the kernel nor the program can read keeps its limits under "
                            "its port", "1414", [Step("done"), Step("working", RETRY)], fault=usb_bus.SERIAL_UNREAD,
                            inspect=record_named("port-1-1.2"), motor_serial=True))
    # A folder that is not the user's own is never written: no record is kept there, nor anywhere else.
    for what, mode, owner in [("group and others may write", 0o777, None), ("another user owns", 0o700, NOBODY)]:
        cases.append(RecordCase("1414 whose record folder %s keeps no record, and writes nothing there" % what,
                                "1414", [Step("done"), Step("done")],
                                prepare=record_folder_of(mode, owner), inspect=nothing_in_record_folder))
    # One record for each sensor and user, whatever the environment: a run from a desktop (its runtime folder
    # set), then from cron (neither runtime folder nor that home), then with a state folder set elsewhere.
    cases.append(RecordCase("1473 run from a desktop, then from cron, then with XDG_STATE_HOME set, keeps one "
                            "record", "1473",
                            [Step("done", env={"XDG_RUNTIME_DIR": FRESH}),
                             Step("working", RETRY, env={"HOME": FRESH}),
                             Step("working", RETRY, env={"XDG_STATE_HOME": FRESH, "XDG_RUNTIME_DIR": FRESH})],
                            inspect=one_record))
    # Under sudo -E, HOME stays the invoking user's: nothing is made there, nor through a link of theirs.
    cases.append(RecordCase("1414 run as root with HOME another user's, whose ~/.local/state links to a folder "
                            "root owns, makes nothing there and keeps root's own record", "1414",
                            [Step("done", env={"HOME": another_users_home}),
                             Step("working", RETRY, env={"HOME": another_users_home})],
                            prepare=lay_out_another_users_home, inspect=another_users_home_untouched))
    cases.append(RecordCase("1414 whose ~/.local/state is a link another user owns keeps no record, and writes "
                            "nothing through it", "1414", [Step("done"), Step("done")],
                            prepare=state_linked_by_another_user, inspect=link_target_untouched))
    cases.append(RecordCase("1473 whose ~/.local/state is a link of the user's own keeps its record through it",
                            "1473", [Step("done"), Step("working", RETRY)], prepare=state_linked_by_the_user,
                            inspect=record_through_own_link))
    return cases


def motor_state_cases():
    """A 1414 says when its motor has stopped: "Done." comes only then, and a motor that never stops fails
    the run after 3 s. The newer models tell nothing, and get the limits alone."""
    return [
        Case("1414 says Done only once its motor has stopped, 1.5 s after the command", "1414", b"10\n", "done",
             [motor_command(10)], motor_moves=1.5, seconds=(1.5, 5)),
        Case("1414 whose motor reaches the end of its travel is done", "1414", b"90\n", "done",
             [motor_command(27)], motor_moves=0.5, motor_stops_as=usb_bus.MOTOR_AT_LIMIT, seconds=(0.5, 4)),
        Case("1414 whose motor never stops fails after 3 s", "1414", b"10\n", "working", [motor_command(10)],
             STILL_MOVING, motor_moves=None, seconds=(3, 6)),
        # A request that is never given back, not even once it is discarded, leaves its transfer the
        # kernel's: nothing more is sent through it, and the run gives up at once.
        Case("1414 that never answers its serial request, nor gives back its discarded URB, sends nothing and "
             "gives up", "1414", b"10\n", "working", [], TIMED_OUT, fault=usb_bus.SERIAL_SILENT_NOR_DISCARD,
             seconds=(0.8, 3), motor_serial=True),
        # Replies that are all another command's are dropped, but only within the tilt's limit.
        Case("1473 answering every reply read at once with another command's gives up at the tilt's limit", "1473",
             b"10\n", "working", [audio_command(10)], TIMED_OUT, fault=usb_bus.FOREIGN_REPLIES, seconds=SILENCE),
    ]


class Planted:
    """An audios.bin in one of a case's own folders: "setting" (named by LIBFREENECT_FIRMWARE_PATH),
    "home" (~/.libfreenect), "work" (the working folder), "resources" (../Resources from there) or
    "shared" (a folder anyone may write, as /tmp, named by LIBFREENECT_FIRMWARE_PATH)."""

    def __init__(self, folder, content=IMAGE, mode=0o644, owner=None, folder_mode=0o755, group=None,
                 folder_owner=None, parent_mode=None, acl=None, folder_acl=None):
        self.folder = folder
        self.content = content  # the file's bytes, or FIFO or DIRECTORY
        self.mode = mode
        self.owner = owner  # the file's owner, where not whoever runs the case (root, or the user)
        self.group = owner if group is None else group  # the file's group, and the folder's where it has an owner
        self.folder_mode = folder_mode
        self.folder_owner = folder_owner  # the folder's owner, where not whoever runs the case
        self.parent_mode = parent_mode  # the mode of the folder above it (the case's own), where not 0755
        # ACL entries setfacl -m gives the file, and its folder (before the file is made, so that the file
        # inherits the folder's default entries, and again once the folder has its mode)
        self.acl = acl
        self.folder_acl = folder_acl


class Diagnostics:
    """The lines the runtime is to write to standard error where its owner asks (SENSOR_TILT_DEBUG=1), each
    "sensor-tilt: " and the text, in order. A text is taken literally but for its places, {root}, {home} and
    {firmware}, the case's folders, and {ms}, a count of milliseconds; a compiled pattern stands for a text
    that depends on this machine. libusb: whether libusb's own lines come in between (LIBUSB_DEBUG), which
    are libusb's business and only counted."""

    def __init__(self, texts, places):
        self.texts = texts
        self.places = places

    def pattern(self, text):
        if isinstance(text, re.Pattern):
            return re.compile(re.escape(PREFIX) + text.pattern)
        literal = text.replace("{ms}", "\0")
        for name, place in self.places.items():
            literal = literal.replace("{%s}" % name, place)
        return re.compile(re.escape(PREFIX) + "[0-9]+".join(re.escape(part) for part in literal.split("\0")))

    def judge(self, stderr):
        """(expected, actual) as a side-by-side report wants them: equal where every line matches."""
        expected = [text.pattern if isinstance(text, re.Pattern) else text for text in self.texts]
        text = stderr.decode(errors="replace")
        lines = text.split("\n")
        if lines[-1] != "":
            return expected, lines  # a line without its end
        lines = lines[:-1]
        ours = [line for line in lines if line.startswith(PREFIX)]
        libusb = len(lines) - len(ours)
        if self.texts and self.texts[-1] is LIBUSB_LINES:
            wanted = self.texts[:-1]
            if libusb == 0:
                return expected, lines
        else:
            wanted = self.texts
            if libusb:
                return expected, lines
        # The bus is listed in libusb's order, which is no identity: the parts found are taken in any order.
        ours, wanted = parts_in_order(ours), parts_in_order(wanted)
        matched = len(ours) == len(wanted) and all(self.pattern(want).fullmatch(line)
                                                    for want, line in zip(wanted, ours))
        return (expected, expected) if matched else (expected, [line[len(PREFIX):] if line.startswith(PREFIX)
                                                                else line for line in lines])


def parts_in_order(lines):
    """The lines, each run of "found" lines sorted."""
    found = lambda line: isinstance(line, str) and line.startswith((PREFIX + "found ", "found "))
    ordered, run = [], []
    for line in list(lines) + [None]:
        if line is not None and found(line):
            run.append(line)
            continue
        ordered += sorted(run, key=lambda line: line[len(PREFIX):] if line.startswith(PREFIX) else line)
        run = []
        if line is not None:
            ordered.append(line)
    return ordered


PREFIX = "sensor-tilt: "
LIBUSB_LINES = re.compile("(libusb's own lines, in between)")
MS = "{ms}"


def parts_found(model, boot_state=False, hub="1"):
    """What the bus scan says of each part of the sensor, in the order the emulated bus lists them."""
    lines = []
    for port, part in enumerate(usb_bus.model_parts(model, not boot_state), 1):
        if part.kind == "motor":
            state = "motor device, takes the tilt command"
        elif part.kind == "audio":
            state = "audio device " + ("in its boot state, waiting for its firmware" if part.boot_state()
                                       else "running its firmware")
        else:
            state = "camera or hub, moves no motor"
        lines.append("found 045e:%04x on bus 1, port %s.%d: %s" % (part.product, hub, port, state))
    return lines


def chosen(model, boot_state=False, hub="1"):
    parts = usb_bus.model_parts(model, not boot_state)
    port, part = next((port, part) for port, part in enumerate(parts, 1) if usb_bus.moves_motor(part, parts))
    return ("chose 045e:%04x on bus 1, port %s.%d, its %s device: the first sensor by bus and port path, and in it "
            "the motor device before the audio device" % (part.product, hub, port, part.kind))


def scanned(model, boot_state=False):
    return parts_found(model, boot_state) + [chosen(model, boot_state)]


def opened(status=0):
    if status == 0:
        return "open returns 0 after {ms} ms"
    return "open returns 0x%08X after {ms} ms: %s" % (status & 0xFFFFFFFF, STATUS_MEANINGS[status])


def tilted(degrees, asked=None, route="motor", status=0):
    how = ("a control request to the motor device" if route == "motor"
           else "a bulk command through the audio device")
    lines = ["tilt to %d degrees (asked for %d): %s" % (degrees, degrees if asked is None else asked, how)]
    if status == 0:
        # A 1414's motor says when it has stopped; the emulated one, at once.
        stopped = ["the motor has stopped after {ms} ms"] if route == "motor" else []
        return lines + stopped + ["tilt returns 0 after {ms} ms", "closed"]
    return lines + ["tilt returns 0x%08X after {ms} ms: %s" % (status & 0xFFFFFFFF, STATUS_MEANINGS[status]),
                    "closed"]


def candidate(folder, why):
    return "firmware %s/audios.bin: passed over: %s" % (folder, why)


def absent(folder):
    """A firmware folder of this machine's, where the tests keep no audios.bin: the folder, or the file in
    it, is not there."""
    parts = folder.strip("/").split("/")
    prefixes = ["/" + "/".join(parts[:depth]) for depth in range(1, len(parts) + 1)]
    return re.compile(re.escape("firmware %s/audios.bin: passed over: " % folder) +
                      "(there is no folder (%s)|no such file)" % "|".join(re.escape(p) for p in prefixes))


SYSTEM_CANDIDATES = [absent("/usr/local/share/libfreenect"), absent("/usr/share/libfreenect")]
NONE_PASSED = ["firmware: no audios.bin passed the checks", "the firmware search took {ms} ms"]


def taken(folder, size=IMAGE_SIZE):
    return ("firmware %s/audios.bin: taken: a %d-byte file, an image of %d bytes loaded at 0x%08x, booting at 0x%08x"
            % (folder, size, size, LOAD_ADDRESS, BOOT_ADDRESS))


def uploaded(folder, model):
    """From the image taken to the tilt's open: the upload and the return, each with its time."""
    return [taken(folder), "the firmware search took {ms} ms", "the firmware upload took {ms} ms",
            "the audio device's return took {ms} ms", opened()]


class Accounts:
    """The users and groups a case's program sees, in place of this machine's: /etc/passwd and /etc/group
    lines, and an nsswitch.conf that reads those files alone."""

    def __init__(self, passwd, group):
        self.passwd = passwd
        self.group = group

    @staticmethod
    def of_this_machine():
        """This machine's own users and groups, as its files list them."""
        def lines(path):
            with open(path) as f:
                return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
        return Accounts(lines("/etc/passwd"), lines("/etc/group"))

    def files(self, scratch, homes=None):
        """The files, each as (file, the one it is shown over); homes: {uid: folder}, the home folder each of
        those users gets in place of the one its line names."""
        folder = tempfile.mkdtemp(dir=scratch)
        os.chmod(folder, 0o755)
        passwd = []
        for line in self.passwd:
            fields = line.split(":")
            if homes and len(fields) == 7 and fields[2].isdigit() and int(fields[2]) in homes:
                fields[5] = homes[int(fields[2])]
            passwd.append(":".join(fields))
        pairs = []
        for name, lines in (("passwd", passwd), ("group", self.group),
                            ("nsswitch.conf", ["passwd: files", "group: files"])):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write("".join(line + "\n" for line in lines))
            os.chmod(path, 0o644)
            pairs.append((path, os.path.join("/etc", name)))
        return pairs


ROOT_ACCOUNT = "root:x:0:0:root:/root:/bin/sh"
TILTER = "tilter:x:%d:%d:tilter:/nonexistent:/usr/sbin/nologin" % (NOBODY, NOBODY)
# The user's own private group, as pam_umask's usergroups expect it.
PRIVATE_GROUP = Accounts([ROOT_ACCOUNT, TILTER], ["root:x:0:", "tilter:x:%d:" % NOBODY])
# No private group: its group is shared, or not the user's.
WITH_ANOTHER_MEMBER = Accounts([ROOT_ACCOUNT, TILTER, "visitor:x:1001:1001::/nonexistent:/usr/sbin/nologin"],
                               ["root:x:0:", "tilter:x:%d:visitor" % NOBODY, "visitor:x:1001:"])
ANOTHER_USERS_PRIMARY = Accounts([ROOT_ACCOUNT, TILTER, "visitor:x:1001:%d::/nonexistent:/usr/sbin/nologin" % NOBODY],
                                 ["root:x:0:", "tilter:x:%d:" % NOBODY])
NOT_PRIMARY = Accounts([ROOT_ACCOUNT, "tilter:x:%d:100:tilter:/nonexistent:/usr/sbin/nologin" % NOBODY],
                       ["root:x:0:", "users:x:100:", "tilter:x:%d:" % NOBODY])
NOT_NAMED = Accounts([ROOT_ACCOUNT, TILTER], ["root:x:0:", "nogroup:x:%d:" % NOBODY])


def image_with(offset, word, image=IMAGE):
    """The image with one header word (a little-endian u32 at offset) changed."""
    return image[:offset] + struct.pack("<I", word) + image[offset + 4:]


def renamed(entries, prefix):
    """Log entries of a bus with several sensors, where each part's name starts with its sensor's place."""
    return [("%s %s" % (prefix, entry[0]),) + tuple(entry[1:]) for entry in entries]


def sensor_leaves(model):
    """The whole sensor unplugged: its parts leave the bus, then its hub."""
    return [(part.name, "leaves the bus") for part in usb_bus.model_parts(model)] + [("internal hub", "leaves the bus")]


def set_acl(path, entries):
    subprocess.run(["setfacl", "-m", entries, path], check=True)


def needs_acls(case):
    return any(planted.acl or planted.folder_acl for planted in case.planted or [])


def why_no_acls(scratch):
    """Why ACLs cannot be set on the tests' files, or None."""
    if shutil.which("setfacl") is None:
        return "setfacl, which sets the ACLs, is not installed (Debian package acl)"
    with tempfile.NamedTemporaryFile(dir=scratch) as probe:
        done = subprocess.run(["setfacl", "-m", "u:%d:r" % NOBODY, probe.name], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            return "the file system of %s takes no ACL (%s)" % (scratch, done.stdout.decode(errors="replace").strip())
    return None


LAB = 4242  # a group of a lab share's, no user's private group


def firmware_trust_cases():
    """Only a trusted, well-formed image in the places the runtime looks is ever uploaded: anything else is
    passed over, at once, and without a transfer when nothing else is found. Each says why it was passed
    over, to the owner who asks (SENSOR_TILT_DEBUG=1)."""
    setting = "{root}/setting"
    header = "its header: "
    refused = [
        ("in the working folder", [Planted("work")], candidate(setting, "no such file")),
        ("in ../Resources", [Planted("resources")], candidate(setting, "no such file")),
        ("planted in a folder anyone may write, as /tmp", [Planted("shared", folder_mode=0o1777)],
         candidate("{root}/shared", "anyone may write {root}/shared (mode 1777)")),
        ("with the wrong magic", [Planted("setting", image_with(0, 0xCA77F00E))],
         candidate(setting, header + "its magic is 0xca77f00e, not 0xca77f00d")),
        ("declaring a size of 0", [Planted("setting", image_with(16, 0))],
         candidate(setting, header + "it declares 0 bytes, fewer than its 24-byte header")),
        ("declaring a size beyond the file", [Planted("setting", image_with(16, IMAGE_SIZE + 1))],
         candidate(setting, header + "it declares 40961 bytes, beyond the file's 40960")),
        ("booting outside its image", [Planted("setting", image_with(20, LOAD_ADDRESS + IMAGE_SIZE))],
         candidate(setting, header + "its boot address 0x0008a000 lies outside its image, 0x00080000 to "
                                     "0x00089fff")),
        ("of more than 1 MiB", [Planted("setting", firmware_image() + bytes(1 << 20))],
         candidate(setting, "1089536 bytes, more than 1 MiB")),
        ("that is a FIFO", [Planted("setting", FIFO)], candidate(setting, "it is a FIFO, not a regular file")),
        # A group other than the owner's private group: root's file, the group nogroup's.
        ("that a group may write", [Planted("setting", mode=0o664, group=NOBODY)],
         candidate(setting, "its group may write it (mode 0664), and the group nogroup does not carry its "
                            "owner's name, root")),
        ("in a folder a group may write", [Planted("setting", folder_mode=0o775, folder_owner=0, group=NOBODY)],
         candidate(setting, "its group may write {root}/setting (mode 0775), and the group nogroup does not "
                            "carry its owner's name, root")),
        # An ACL's entries show only as the mode's group bits, its mask: root's file, mode 0664, of the group
        # root, root's private group, that another user may write through its ACL.
        ("that another user may write through its ACL", [Planted("setting", mode=0o664, acl="u:nobody:rw-")],
         candidate(setting, "it has an ACL that lets user 65534 write it")),
        # A lab share: a folder the lab's group may write, and whose files it may write as they are made.
        ("in a folder whose ACL lets a group write", [Planted("setting", folder_mode=0o775,
                                                                folder_acl="g:%d:rwx,d:g:%d:rwx" % (LAB, LAB))],
         candidate(setting, "{root}/setting has an ACL that lets group 4242 write it")),
        ("made in a folder whose default ACL lets a group write", [Planted("setting", mode=0o664,
                                                                         folder_acl="d:g:%d:rwx" % LAB)],
         candidate(setting, "it has an ACL that lets group 4242 write it")),
        ("owned by another user", [Planted("setting", owner=NOBODY)],
         candidate(setting, "it is owned by user 65534, neither root nor this user")),
        # Every folder above the image counts: one anyone may write could be swapped for a link.
        # The home folder lies below the same folder, and is passed over for the same reason.
        ("below a folder anyone may write", [Planted("setting", parent_mode=0o777)],
         [candidate(folder, "anyone may write {root} (mode 0777)")
          for folder in (setting, "{root}/home/.libfreenect")]),
        # A sticky folder keeps others from renaming what they do not own, and only that.
        ("in another user's folder below a sticky one, as /tmp", [Planted("setting", parent_mode=0o1777,
                                                                          folder_owner=NOBODY)],
         [candidate(setting, "anyone may write {root} (mode 1777)"), candidate("{root}/home/.libfreenect",
                                                                              "no such file")]),
    ]
    home = candidate("{root}/home/.libfreenect", "no such file")
    rest = SYSTEM_CANDIDATES + NONE_PASSED + [opened(FIRMWARE_MISSING)]
    cases = [Case("1473 in boot state does not upload an image %s, and says why" % what, "1473", b"10\n", "working",
                  [], FIRMWARE_MISSING, boot_state=True, planted=planted, seconds=AT_ONCE, accounts=NOT_NAMED,
                  diagnostics=scanned("1473", True) + (why if isinstance(why, list) else [why, home]) + rest)
             for what, planted, why in refused]
    cases.append(Case("1473 in boot state ignores a relative LIBFREENECT_FIRMWARE_PATH, and says so", "1473", b"10\n",
                      "working", [], FIRMWARE_MISSING, boot_state=True, planted=[Planted("setting")],
                      setting="../setting", seconds=AT_ONCE,
                      diagnostics=scanned("1473", True) + [
                          "firmware: LIBFREENECT_FIRMWARE_PATH=../setting passed over: not an absolute path", home] +
                      rest))
    back_and_tilted = uploaded_and_back("1473") + [audio_command(10, "audio (back)")]
    # A sticky folder above, as /tmp, where the next folder is root's or the user's.
    cases.append(Case("1473 in boot state uploads its audio firmware from below a sticky folder, as /tmp, and tilts",
                      "1473", b"10\n", "done", back_and_tilted, boot_state=True,
                      planted=[Planted("setting", parent_mode=0o1777)], seconds=(0.5, 3)))
    # The owner's private group may write the image and its folder (umask 002), and no other group.
    cases.append(Case("1473 in boot state uploads an image and folder its user's private group may write, and tilts",
                      "1473", b"10\n", "done", back_and_tilted, boot_state=True, user="allowed",
                      planted=[Planted("home", mode=0o664, owner=NOBODY, folder_mode=0o775, folder_owner=NOBODY)],
                      accounts=PRIVATE_GROUP, seconds=(0.5, 3)))
    # As Debian's ssh judges a private group, by what can be asked of the owner and the group alone: another
    # user whose primary group it is, seen only by listing every user, changes nothing.
    cases.append(Case("1473 in boot state uploads an image whose group, named after its user, is another user's "
                      "primary group too, as ssh judges it, and tilts", "1473", b"10\n", "done", back_and_tilted,
                      boot_state=True, user="allowed",
                      planted=[Planted("home", mode=0o664, owner=NOBODY, folder_mode=0o775, folder_owner=NOBODY)],
                      accounts=ANOTHER_USERS_PRIMARY, seconds=(0.5, 3)))
    for what, accounts, why in [
            ("has another member", WITH_ANOTHER_MEMBER, "the group tilter has another member, visitor"),
            ("is not its user's primary group", NOT_PRIMARY, "the group tilter is not the primary group of its owner")]:
        cases.append(Case("1473 in boot state does not upload an image whose group, named after its user, %s" % what,
                          "1473", b"10\n", "working", [], FIRMWARE_MISSING, boot_state=True, user="allowed",
                          planted=[Planted("home", mode=0o664, owner=NOBODY, folder_mode=0o775,
                                           folder_owner=NOBODY)], accounts=accounts, seconds=AT_ONCE,
                          diagnostics=scanned("1473", True) + [
                              candidate(setting, "no such file"),
                              candidate("{root}/home/.libfreenect", "its group may write {root}/home/.libfreenect "
                                                                    "(mode 0775), and " + why)] +
                          SYSTEM_CANDIDATES + NONE_PASSED + [opened(FIRMWARE_MISSING)]))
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
    # Another program holds the device in its boot state, and lets it go without uploading (the service that
    # found no image in the system's folders): the run, waiting within its open's limit, claims it and
    # uploads its user's own image.
    cases.append(Case("1473 in boot state held by another program that lets it go without uploading: the run "
                      "uploads from ~/.libfreenect and tilts", "1473", b"10\n", "done",
                      uploaded_and_back("1473") + [audio_command(10, "audio (back)")], boot_state=True,
                      planted=[Planted("home")], fault=usb_bus.HELD_THEN_FREED, seconds=(1.5, 4)))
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


def diagnostics_cases():
    """What the runtime tells its owner who asks (SENSOR_TILT_DEBUG=1): each part found, the sensor chosen,
    each audios.bin looked at, each transfer that failed, the phases' times and the statuses; and nothing,
    where the switch is anything but 1."""
    no_image = ([candidate("{home}/.libfreenect", "there is no folder {home}/.libfreenect")] + SYSTEM_CANDIDATES +
                NONE_PASSED)
    taken_from_setting = [taken("{firmware}"), "the firmware search took {ms} ms"]
    cases = [
        Case("1414 tilts and says how, with SENSOR_TILT_DEBUG=1", "1414", b"10\n", "done", [motor_command(10)],
             diagnostics=scanned("1414") + [opened()] + tilted(10)),
        Case("1473 tilts and says how, with SENSOR_TILT_DEBUG=1", "1473", b"-40\n", "done", [audio_command(-27)],
             diagnostics=scanned("1473") + [opened()] + tilted(-27, -40, route="audio")),
        Case("1473 without its audio firmware says where it looked, with SENSOR_TILT_DEBUG=1", "1473", b"10\n",
             "working", [], FIRMWARE_MISSING, boot_state=True,
             diagnostics=scanned("1473", True) + no_image + [opened(FIRMWARE_MISSING)]),
        Case("1473 uploads its audio firmware and tilts, and says how long each phase took, with "
             "SENSOR_TILT_DEBUG=1", "1473", b"10\n", "done", uploaded_and_back("1473") +
             [audio_command(10, "audio (back)")], boot_state=True, firmware_file=True, seconds=(0.5, 3),
             diagnostics=scanned("1473", True) + taken_from_setting + ["the firmware upload took {ms} ms",
                                                                       "the audio device's return took {ms} ms",
                                                                       opened()] + tilted(10, route="audio")),
        Case("an empty bus, with SENSOR_TILT_DEBUG=1", None, b"10\n", "working", [], NO_SENSOR,
             diagnostics=[opened(NO_SENSOR)]),
        Case("1473 audio device held by another program, with SENSOR_TILT_DEBUG=1", "1473", b"10\n", "working", [],
             NOT_REACHABLE, fault=BUSY,
             diagnostics=scanned("1473") + ["claiming its interface 0 failed: LIBUSB_ERROR_BUSY",
                                            opened(NOT_REACHABLE)]),
        Case("1517 audio device this user may not open, with SENSOR_TILT_DEBUG=1", "1517", b"10\n", "working", [],
             NO_PERMISSION, user="denied",
             diagnostics=scanned("1517") + ["opening the device failed: LIBUSB_ERROR_ACCESS",
                                            opened(NO_PERMISSION)]),
        Case("1473 answers the tilt with the wrong magic, with SENSOR_TILT_DEBUG=1", "1473", b"10\n", "working",
             [audio_command(10)], TILT_FAILED, fault=WRONG_MAGIC,
             diagnostics=scanned("1473") + [opened()] + tilted(10, route="audio", status=TILT_FAILED)[:1] +
             # The command's tag is its own, new at each run: the reply's echoes it.
             [re.compile(r"tilt: the reply to command ([0-9]+) refuses it: magic 0x12345678, tag \1, status 0")] +
             tilted(10, route="audio", status=TILT_FAILED)[1:]),
        Case("1473 never answers the first page of its firmware, with SENSOR_TILT_DEBUG=1", "1473", b"10\n",
             "working", upload(until=1), TIMED_OUT, fault=REPLY_NEVER_COMES, boot_state=True, firmware_file=True,
             seconds=SILENCE,
             diagnostics=scanned("1473", True) + [taken("{firmware}"), "the firmware search took {ms} ms",
                                                  "upload: the reply: no answer after {ms} ms", "the firmware upload took {ms} ms",
                                                  opened(TIMED_OUT)]),
        Case("1414 motor unplugged during the tilt, with SENSOR_TILT_DEBUG=1", "1414", b"10\n", "working",
             [motor_command(10)], TILT_FAILED, fault=GONE,
             diagnostics=scanned("1414") + [opened()] + tilted(10, status=TILT_FAILED)[:1] +
             ["the tilt's control request failed: the device left the bus"] + tilted(10, status=TILT_FAILED)[1:]),
    ]
    # Each upload fault, said as it happens.
    for what, fault, commands, status, said in [
            ("refuses the firmware at its first command", COMMAND_STALLS, upload(until=1) + [cleared("01")],
             FIRMWARE_MISSING, "upload: sending failed: stalled"),
            ("stalls its reply to the first page", REPLY_STALLS, upload(until=1) + [cleared("81")], FIRMWARE_MISSING,
             "upload: the reply failed: stalled"),
            ("answers the first page with the wrong magic", REPLY_WRONG_MAGIC, upload(until=1), FIRMWARE_MISSING,
             # The command's tag is the run's own: the reply's echoes it.
             re.compile(r"upload: the reply to command ([0-9]+) refuses it: magic 0x12345678, tag \1, status 0")),
            ("audio device unplugged as the first page's command arrives", AUDIO_PULLED_AT_COMMAND,
             upload(until=1) + [LEAVES], FIRMWARE_MISSING, "upload: sending failed: the device left the bus")]:
        cases.append(Case("1473 %s, with SENSOR_TILT_DEBUG=1" % what, "1473", b"10\n", "working", commands, status,
                          fault=fault, boot_state=True,
                          firmware_file=True, seconds=AT_ONCE,
                          diagnostics=scanned("1473", True) + taken_from_setting + [
                              said, "the firmware upload took {ms} ms", opened(status)]))
    # Anything but 1 is no request: standard error stays empty.
    for value in ("0", "", "yes", "true", "01", "1 "):
        cases.append(Case("1414 says nothing on standard error with SENSOR_TILT_DEBUG=%r" % value, "1414", b"10\n",
                          "done", [motor_command(10)], env={"SENSOR_TILT_DEBUG": value}))
    cases.append(Case("1473 in boot state without its firmware says nothing on standard error with "
                      "SENSOR_TILT_DEBUG=yes", "1473", b"10\n", "working", [], FIRMWARE_MISSING, boot_state=True,
                      env={"SENSOR_TILT_DEBUG": "yes"}))
    # libusb's own log is LIBUSB_DEBUG's: with both set, its lines come between ours.
    cases.append(Case("1414 tilts with SENSOR_TILT_DEBUG=1 and LIBUSB_DEBUG=4: libusb's lines come between the "
                      "runtime's", "1414", b"10\n", "done", [motor_command(10)], env={"LIBUSB_DEBUG": "4"},
                      diagnostics=scanned("1414") + [opened()] + tilted(10) + [LIBUSB_LINES]))
    # A standard error that never drains (a parent that reads it only at the end, a terminal stopped with
    # Ctrl-S, or one nobody reads) costs the lines, not the run: the program tilts within its limits,
    # libusb's lines too, and lets go of the device, which a second program then moves. The journal's
    # standard error stays empty, for nothing went there.
    upload_and_tilt = uploaded_and_back("1473") + [audio_command(10, "audio (back)")]
    for model, boot_state, commands, seconds, output in (
            ("1414", False, [motor_command(10)], QUICK, PIPE_FULL),
            ("1473", True, upload_and_tilt, (0.5, 3), PIPE_FULL),
            ("1473", True, upload_and_tilt, (0.5, 3), TERMINAL_UNREAD),
            ("1473", True, upload_and_tilt, (0.5, 3), TERMINAL_STOPPED)):
        cases.append(Case("%s%s tilts with SENSOR_TILT_DEBUG=1 and LIBUSB_DEBUG=4, its standard error %s, and "
                          "lets go of the device" % (model, " in boot state" if boot_state else "",
                                                      {PIPE_FULL: "a full pipe nobody reads",
                                                       TERMINAL_UNREAD: "a terminal nobody reads",
                                                       TERMINAL_STOPPED: "a terminal stopped with Ctrl-S"}[output]),
                          model, b"10\n", "done",
                          commands + [motor_command(10) if model == "1414" else audio_command(10, "audio (back)")],
                          boot_state=boot_state, firmware_file=True, seconds=seconds, stderr_never_drains=output,
                          env={"SENSOR_TILT_DEBUG": "1", "LIBUSB_DEBUG": "4"}, rerun=("done", 0)))
    # A terminal the program may not open again for a description of its own (another user's, after su):
    # a line is dropped where the terminal has no room for it, not written by a write that would wait.
    cases.append(Case("1473 in boot state tilts with SENSOR_TILT_DEBUG=1 and LIBUSB_DEBUG=4, its standard error a "
                      "terminal nobody reads that it may not open again, and lets go of the device", "1473", b"10\n",
                      "done", upload_and_tilt + [audio_command(10, "audio (back)")], boot_state=True,
                      firmware_file=True, user="allowed", seconds=(0.5, 3),
                      stderr_never_drains=TERMINAL_UNREAD, env={"SENSOR_TILT_DEBUG": "1", "LIBUSB_DEBUG": "4"},
                      rerun=("done", 0)))
    # A standard error that drains, as a shell gives it (a pipe, a terminal): every line reaches it whole,
    # libusb's too, though the runtime writes there only where it need not wait.
    for output in (PIPE_READ, TERMINAL_READ):
        cases.append(Case("1473 in boot state uploads and tilts with SENSOR_TILT_DEBUG=1 and LIBUSB_DEBUG=4, its "
                          "standard error %s, and says all" % output, "1473", b"10\n", "done",
                          upload_and_tilt, boot_state=True, firmware_file=True, seconds=(0.5, 3),
                          stderr_read=output, env={"LIBUSB_DEBUG": "4"},
                          diagnostics=scanned("1473", True) + taken_from_setting + [
                              "the firmware upload took {ms} ms", "the audio device's return took {ms} ms",
                              opened()] + tilted(10, route="audio") + [LIBUSB_LINES]))
    # A pipe another user made (the program run with sudo -u, its output piped on), which it may not open
    # again for a description of its own: a pipe with room takes each line all the same, where the kernel
    # writes to a pipe without waiting on request (RWF_NOWAIT).
    cases.append(Case("1414 tilts with SENSOR_TILT_DEBUG=1, its standard error a pipe another user made, read as "
                      "it comes, and says all", "1414", b"10\n", "done", [motor_command(10)], user="allowed",
                      stderr_read=PIPE_READ, diagnostics=scanned("1414") + [opened()] + tilted(10),
                      or_silent_under_qemu=True))
    # Such a pipe nobody reads, full already or filled by another writer between the poll that found it
    # writable and the write after it: the lines are dropped, never written by a write that would wait.
    for filled, what in ((False, "a full pipe another user made"),
                         (True, "a pipe another user made that another writer fills after each poll")):
        cases.append(Case("1414 tilts with SENSOR_TILT_DEBUG=1 and LIBUSB_DEBUG=4, its standard error %s, and "
                          "lets go of the device" % what, "1414", b"10\n", "done", [motor_command(10)] * 2,
                          user="allowed", stderr_never_drains=PIPE_UNREAD if filled else PIPE_FULL,
                          stderr_filled_after_poll=filled,
                          env={"SENSOR_TILT_DEBUG": "1", "LIBUSB_DEBUG": "4"}, rerun=("done", 0)))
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
    # open's 10.5). A stalled endpoint is cleared before the device is let go.
    faults = [
        ("refuses the firmware at its first command", COMMAND_STALLS, 0, upload(until=1) + [cleared("01")],
         FIRMWARE_MISSING, AT_ONCE),
        ("stalls its reply to the first page", REPLY_STALLS, 0, upload(until=1) + [cleared("81")],
         FIRMWARE_MISSING, AT_ONCE),
        ("answers the first page with the wrong magic", REPLY_WRONG_MAGIC, 0, upload(until=1), FIRMWARE_MISSING,
         AT_ONCE),
        ("stalls its reply to the second page", REPLY_STALLS, 1, upload(until=2) + [cleared("81")],
         FIRMWARE_MISSING, AT_ONCE),
        ("never answers the first page", REPLY_NEVER_COMES, 0, upload(until=1), TIMED_OUT, SILENCE),
        ("never answers the boot command", REPLY_NEVER_COMES, 3, upload(), TIMED_OUT, SILENCE),
        # Nor gives back the reply's URB once it is discarded: the transfer is abandoned after the 0.4 s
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
    back = [LEAVES, comes_back("1473"), audio_command(10, "audio (back)")]
    again = upload() + back
    # Its page 1 wants 16384 - 9 * 512 bytes more: the next run's command and 23 of its chunks fill it, and
    # the 24th, taken for a command, stalls, and its halt is cleared; the device is then reset.
    stalled = ("audio", "bulk", "01", IMAGE[23 * 512:24 * 512].hex())
    # What the next run gives the device: a stale reply is read and dropped before the upload, with no
    # reset; a page held from before takes the run's first command and its data, and the device answers
    # out of step: at once with a stall where the old page is full before the run's first page is all
    # sent, or 4 s after the old page's reply (not the run's) where it is full with the page's last chunk;
    # it is then reset and the upload starts again. A stale boot reply, once read, boots the device, which
    # comes back running the firmware the stopped run gave it.
    steps = [("between the first page's command and its data", (HOLD_CHUNK, 0, 0), upload(until=1) + [RESET] + again,
              SILENCE_LIMIT + 4),
             ("in the middle of the second page's data", (HOLD_CHUNK, 1, 9),
              upload(until=2) + [stalled, cleared("01"), RESET] + again, QUICK[1]),
             ("before it reads the first page's reply", (HOLD_REPLY, 0), upload(until=1) + again, QUICK[1]),
             ("before it reads the boot reply", (HOLD_REPLY, 3), upload() + back, QUICK[1])]
    cases = []
    for what, hold_at, commands, within in steps:
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            cases.append(Case("1473 stopped with %s %s: the next run uploads and tilts" % (stop.name, what), "1473",
                              b"10\n", "working", commands, boot_state=True, firmware_file=True,
                              hold_at=hold_at, stop_with=stop, stop_during="hold", rerun=("done", 0),
                              seconds=(0, 5), rerun_within=within))
    # A booted device leaves the bus when it will, here after the next run has found the bootloader silent
    # and sent its first page's command, which the firmware starting does not take: that run waits for the
    # device's return.
    cases.append(Case("1473 killed before it reads the boot reply, the device leaving 0.3 s after the next run "
                      "reads it: the next run waits for its return and tilts", "1473", b"10\n", "working",
                      upload() + back, boot_state=True, firmware_file=True, hold_at=(HOLD_REPLY, 3),
                      stop_with=signal.SIGKILL, stop_during="hold", rerun=("done", 0), leaves_after=0.3,
                      seconds=(0, 5)))
    # A bootloader that a reset does not put back in step keeps its stale reply for the next run, which
    # drains it before it uploads; and its half-written page, which takes the next run's first command and
    # data until it is full, and answers with its own tag; the run then resets it, which changes nothing
    # more, and starts once more.
    cases.append(Case("1473 killed before it reads the first page's reply, its reset keeping the reply: the next "
                      "run drains it, uploads and tilts", "1473", b"10\n", "working", upload(until=1) + again,
                      boot_state=True, firmware_file=True, hold_at=(HOLD_REPLY, 0), stop_with=signal.SIGKILL,
                      stop_during="hold", rerun=("done", 0), reset_forgets=False, seconds=(0, 5)))
    cases.append(Case("1473 killed in the middle of the second page, its reset keeping the page: the next run "
                      "finds it out of step, resets it again, uploads and tilts", "1473", b"10\n", "working",
                      upload(until=2) + [stalled, cleared("01"), RESET] + again, boot_state=True, firmware_file=True,
                      hold_at=(HOLD_CHUNK, 1, 9), stop_with=signal.SIGKILL, stop_during="hold",
                      rerun=("done", 0), reset_forgets=False, seconds=(0, 5)))
    # The same, the bootloader answering late: the old page's reply, which the next run's command and data
    # completed, comes after the drain, during the upload that starts again. Its tag, not this run's, says
    # it is late: it is dropped, whatever the delay the upload otherwise takes (1.5 s a reply: the slow
    # bootloader's).
    for delay in (0.12, 1.5):
        cases.append(Case("1473 killed in the middle of the second page, its reset keeping the page, answering "
                          "%g s late: the next run drops the old page's late reply, uploads and tilts" % delay,
                          "1473", b"10\n", "working", upload(until=2) + [stalled, cleared("01"), RESET] + again,
                          boot_state=True, firmware_file=True, hold_at=(HOLD_CHUNK, 1, 9),
                          stop_with=signal.SIGKILL, stop_during="hold", rerun=("done", 0), reset_forgets=False,
                          reply_delay=delay, seconds=(0, 5 + 2 * delay), rerun_within=5 + 4 * delay))
    # Killed between the first page's command and its data, the page kept across the reset: the next run's
    # first command and page fill it, and the bootloader answers with the old page's tag. That reply is not
    # this run's: dropped, and the device then silent, 4 s, the upload knows its page was taken for the old
    # one's, resets the device and starts again.
    cases.append(Case("1473 killed between the first page's command and its data, its reset keeping the page: the "
                      "next run's first page fills it, is answered with the old tag, and is sent again after a "
                      "reset", "1473", b"10\n", "working", upload(until=1) + [RESET] + again, boot_state=True,
                      firmware_file=True, hold_at=(HOLD_CHUNK, 0, 0), stop_with=signal.SIGKILL,
                      stop_during="hold", rerun=("done", 0), reset_forgets=False, seconds=(0, 5),
                      rerun_within=SILENCE_LIMIT + 4))
    return cases


def reenumerated_by_reset(model):
    """A reset that makes the audio device leave and come back as another, then the upload into that one."""
    devnum = len(usb_bus.model_parts(model)) + 3
    again = [("audio (reset)",) + entry[1:] for entry in upload()]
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
    # A reply in a longer packet than its 12 bytes, within the endpoint's packet size: read whole, and its
    # first 12 bytes taken.
    *[Case("1473 answers the tilt in a %d-byte packet, and tilts" % size, "1473", b"10\n", "done",
           [audio_command(10)], fault=fault) for fault, size in
      ((usb_bus.REPLY_IN_64_BYTES, 64), (usb_bus.REPLY_IN_512_BYTES, 512))],
    # A reply that came too late for one run (which gave up with 180) is another command's for the next:
    # read and dropped, that run's own taken.
    Case("1473 whose tilt reply came too late for one run: the next run drops it and tilts", "1473", b"10\n",
         "working", [audio_command(10), audio_command(10)], TIMED_OUT, fault=usb_bus.FIRST_REPLY_LATE,
         rerun=("done", 0), seconds=SILENCE),
    # Replies an earlier run read too late are another command's: read and dropped, its own taken.
    Case("1473 still holding an earlier run's late replies tilts on its own reply", "1473", b"10\n", "done",
         [audio_command(10)], fault=usb_bus.STALE_REPLIES),
    # A stalled reply halts its endpoint until it is cleared, for the next program too.
    Case("1473 stalls its tilt reply, and its endpoint is cleared before the device is let go", "1473",
         b"10\n", "working", [audio_command(10), cleared("81")], TILT_FAILED,
         fault=usb_bus.REPLY_HALTS),
    # A tilt transfer that never comes back, even once it is discarded, is abandoned: it must not hang the
    # program.
    Case("1473 takes the tilt command and never gives it back, even once it is discarded", "1473", b"10\n",
         "working", [audio_command(10)], TIMED_OUT, fault=usb_bus.SILENT_NOR_DISCARD, seconds=ABANDONED),
    Case("1414 motor takes the command and never gives it back, even once it is discarded", "1414", b"10\n",
         "working", [motor_command(10)], TIMED_OUT, fault=usb_bus.SILENT_NOR_DISCARD, seconds=ABANDONED),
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
    # Held in its boot state, it is another program's to upload into: the run waits for its return within
    # the open's limit, and where it never comes back, finds it busy as before.
    Case("1473 in boot state held by another program, and never back: busy once the open's limit is reached",
         "1473", b"10\n", "working", [], NOT_REACHABLE, boot_state=True, firmware_file=True, fault=BUSY,
         seconds=OPEN_LIMIT_REACHED),
    Case("1473 unplugged as its audio device is claimed", "1473", b"10\n", "working", sensor_leaves("1473"),
         NO_SENSOR, fault=GONE_AT_CLAIM),
    Case("1473 in boot state unplugged as its audio device is claimed", "1473", b"10\n", "working",
         sensor_leaves("1473"), NO_SENSOR, boot_state=True, firmware_file=True, fault=GONE_AT_CLAIM),
    # Its audio device alone gone, the rest of the sensor there: restarting after another program's upload,
    # waited for; here it never comes back.
    Case("1473 in boot state whose audio device alone leaves as it is claimed, and never comes back: busy",
         "1473", b"10\n", "working", [LEAVES], NOT_REACHABLE, boot_state=True, firmware_file=True,
         fault=LEAVES_AT_CLAIM, seconds=OPEN_LIMIT_REACHED),
    # The sensor's internal hub is part of it: with no camera to show it, the sensor is still there while
    # its audio device restarts.
    *[Case("%s without its camera uploads its audio firmware and tilts" % model, "%s without its camera" % model,
           b"10\n", "done", uploaded_and_back("%s without its camera" % model) + [audio_command(10, "audio (back)")],
           boot_state=True, firmware_file=True, seconds=(0.5, 3)) for model in ("1473", "1517")],
    # The images of the real sizes, page after page; the driver says how long each run took.
    Case("1473 uploads an image of the Xbox 360's size (512,544 bytes) and tilts", "1473", b"10\n", "done",
         uploaded_and_back("1473", XBOX_360_IMAGE) + [audio_command(10, "audio (back)")], boot_state=True,
         firmware_file=True, image=XBOX_360_IMAGE, seconds=(0.5, 8)),
    Case("1517 uploads an image of the Kinect for Windows runtime's size (185,856 bytes) and tilts", "1517",
         b"10\n", "done", uploaded_and_back("1517", KINECT_FOR_WINDOWS_IMAGE) + [audio_command(10, "audio (back)")],
         boot_state=True, firmware_file=True, image=KINECT_FOR_WINDOWS_IMAGE, seconds=(0.5, 5)),
    *interrupted_upload_cases(),
    # A reset that the kernel cannot restore the device from: it comes back as another device, which the
    # upload opens and goes on with. A reset comes only after a device answered out of step: here, after
    # the run before was killed in the middle of a page.
    Case("1473 killed in the middle of the second page, whose reset then makes its audio device come back as "
         "another: the next run uploads into that one and tilts", "1473", b"10\n", "working",
         upload(until=2) + [("audio", "bulk", "01", IMAGE[23 * 512:24 * 512].hex()), cleared("01")] +
         reenumerated_by_reset("1473"), boot_state=True, firmware_file=True, hold_at=(HOLD_CHUNK, 1, 9),
         stop_with=signal.SIGKILL, stop_during="hold", rerun=("done", 0), reset_reenumerates=True,
         seconds=(0, 5)),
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

    # A throttled machine (a CPU quota, a busy single-board computer) runs the program late, but its
    # limits hold on the clock: at most a slice, and the time to handle it, over each. The kernel's
    # default period (100 ms) holds the program back for less than a period at a time; a period of a
    # second, for most of one.
    *[Case("1473 stops answering during the upload, under 5%% of one core with a busy loop beside it "
           "(a period of %s)" % period, "1473", b"10\n", "working", upload(until=1), TIMED_OUT, boot_state=True,
           firmware_file=True, fault=SILENT, cpu_share=(0.05, period_us), seconds=(3.8, 6),
           timed_from_command=True)
      for period, period_us in (("100 ms", 100000), ("1 s", 1000000))],
    Case("1473 never comes back after its upload, under 5% of one core with a busy loop beside it "
         "(a period of 1 s)", "1473", b"10\n", "working", upload() + [LEAVES], TIMED_OUT, boot_state=True,
         firmware_file=True, fault=NEVER_COMES_BACK, cpu_share=(0.05, 1000000), seconds=(9, 17)),
    Case("1473 takes the tilt command and never answers, under 5% of one core with a busy loop beside it "
         "(a period of 1 s)", "1473", b"10\n", "working", [audio_command(10)], TIMED_OUT, fault=SILENT,
         cpu_share=(0.05, 1000000), seconds=(3.8, 6), measured_from="claim"),
    Case("1414 motor takes the command and never completes it, under 5% of one core with a busy loop beside "
         "it (a period of 1 s)", "1414", b"10\n", "working", [motor_command(10)], TIMED_OUT, fault=SILENT,
         cpu_share=(0.05, 1000000), seconds=(3.8, 6), measured_from="claim"),

    # A bootloader too slow for the open's limit, with the largest image known (33 steps, a reply 0.35 s
    # late each): the open gives up at its 10.5 s, so that the run keeps within its 15 s.
    Case("1473 whose bootloader answers 0.35 s late, with an image of 512,544 bytes, ends at the open's limit",
         "1473", b"10\n", "working", UploadCutShort(firmware_image(512544), 20), TIMED_OUT, boot_state=True,
         firmware_file=True, reply_delay=0.35, image=firmware_image(512544), seconds=(10.4, 12)),

    # Time the program spends stopped counts like any other, but what the device did meanwhile is seen
    # before a limit is declared passed: the upload's reply, 0.3 s late, came while the program was stopped
    # for 6 s, past the 4 s of silence, and is taken (by the event handling the program was stopped in; the
    # transfer's own last look covers a stop between that and the clock's reading, which no case can time).
    Case("1473 stopped for 6 s during the upload (SIGSTOP, then SIGCONT) takes the reply that came meanwhile, "
         "uploads and tilts", "1473", b"10\n", "done", uploaded_and_back("1473") + [audio_command(10, "audio (back)")],
         boot_state=True, firmware_file=True, reply_delay=0.3, stop_with=signal.SIGSTOP, stopped_for=6,
         seconds=(7, 10)),
    # Stopped for 3 s while the motor does not answer: the tilt still gives up 4 s after its command.
    Case("1414 stopped for 3 s while its motor does not answer the tilt gives up 4 s after the command", "1414",
         b"10\n", "working", [motor_command(10)], TIMED_OUT, fault=SILENT, stop_with=signal.SIGSTOP,
         stopped_for=3, stop_during="tilt", seconds=(3.8, 6)),
    # Stopped for 11 s while the audio device restarts, past the open's 10.5 s: a device back while the
    # program was stopped (after 5 s) is taken at the last look; one back only after it (12 s) is not. The
    # first is stopped 1 s after the device left, inside the wait for its return, whose next look is the last.
    Case("1473 stopped for 11 s while its audio device comes back (after 5 s) takes it at the last look and "
         "tilts", "1473", b"10\n", "done", uploaded_and_back("1473") + [audio_command(10, "audio (back)")],
         boot_state=True, firmware_file=True, back_after=5, stop_with=signal.SIGSTOP, stopped_for=11,
         stop_during="return", stop_after=1, seconds=(12, 14)),
    Case("1473 stopped for 11 s while its audio device comes back (after 12 s) times out at the open's limit",
         "1473", b"10\n", "working", upload() + [LEAVES], TIMED_OUT, boot_state=True, firmware_file=True,
         back_after=12, stop_with=signal.SIGSTOP, stopped_for=11, stop_during="return", seconds=(11, 12.5)),
    # Whoever comes second finds the device held, during the upload or while it comes back (an upload in
    # step resets nothing, so libusb never lets go of the device for a reset): it waits for the upload, and
    # both tilt, one after the other.
    Case("two programs started together on a 1473 in boot state: one uploads, the other waits, both tilt",
         "1473", b"10\n", None, uploaded_and_back("1473") + [audio_command(10, "audio (back)")] * 2,
         boot_state=True, firmware_file=True, together=[("done", 0), ("done", 0)], seconds=(0.5, 3)),
    # A device that has taken its boot command is held until it has left the bus: a second program
    # started meanwhile writes nothing into it.
    # The second finds the device held (the bus leaves it there until then, however slow the second's start),
    # waits for it however late it then leaves, and tilts once it is free.
    *[Case("two programs on a 1473 in boot state, the second started as the boot reply is read, the device "
           "leaving %g s after it finds it held: the second waits, and both tilt" % leaves_after, "1473",
           b"10\n", None,
           uploaded_and_back("1473") + [audio_command(10, "audio (back)")] * 2, boot_state=True, firmware_file=True,
           together=[("done", 0), ("done", 0)], second_at_boot=True, leaves_after=leaves_after,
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
    *diagnostics_cases(),
    *motor_state_cases(),
    *record_cases(),
    # Two programs at once on one sensor and one record: the claim, held from the judgment until the change is
    # recorded and beyond, keeps the second off while the first waits on its sensor (a 1414's motor moving, a
    # newer model's reply that never comes); once the first has let go, the record refuses it (the back to back
    # runs of record_cases). The 1414's motor moves for 2 s (within the 3 s its state is asked for): time for
    # the second to reach its claim under an emulator or a sanitizer.
    Case("two programs on a 1414 with one record, the second started while the first waits for its motor: the "
         "second finds the device held", "1414", b"10\n", None, [motor_command(10)], one_record=True,
         motor_moves=2, together=[("done", 0), ("working", NOT_REACHABLE)], second_at_tilt=True),
    Case("two programs on a 1473 with one record, the second started while the first waits for its tilt's reply: "
         "the second finds the device held", "1473", b"10\n", None, [audio_command(10)], one_record=True,
         fault=usb_bus.REPLY_LOST, together=[("working", TIMED_OUT), ("working", NOT_REACHABLE)],
         second_at_tilt=True, seconds=SILENCE),

    # No way to the motor at all.
    Case("an empty bus", None, b"10\n", "working", [], NO_SENSOR),
    Case("nothing typed: the bus is not touched", "1414", b"", "prompt", [], 1),
]


def least_wait(case):
    """The seconds a case waits at least, for its device or a limit of the program's (ctest starts the
    longest first)."""
    if isinstance(case, RecordCase):
        return sum(step.after or 0 for step in case.steps)
    return max(case.seconds[0], case.stopped_for or 0)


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


def prepare_program_process(hidden=(), user=None, open_files=None, free_files=None, file_limit=None,
                            throttle=None, binds=()):
    """The program's process between fork and exec, from the top: the hidden folders (mount paths, as bytes)
    show empty to it; then it becomes the user (uid, gid), where it runs as another, for the namespace
    needs root; it starts as from a terminal, where each signal that stops it stops it (a runner started
    in the background ignores SIGINT, and passes that on); it gets the limit of open files open_files; and
    with free_files, every descriptor under file_limit, the limit it runs with, but that many (the
    highest) is open, and inherited, when the program starts. With a throttle, it runs in its control
    group. binds: (file, over) pairs, each file shown over the other to the program alone (the users and
    groups of a case)."""
    if throttle is not None:
        throttle.add()
    if hidden or binds:
        hide_folders(hidden, binds)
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
MS_RDONLY, MS_BIND, MS_REC, MS_PRIVATE = 1, 0x1000, 0x4000, 0x40000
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


def hide_folders(folders, binds=()):
    """Puts the calling process (a child before exec) in a mount namespace of its own, with an empty
    read-only folder over each of these (bytes), and each (file, over) of binds shown over the other:
    nothing outside the process sees a change."""
    steps = [(b"unshare", lambda: LIBC.unshare(CLONE_NEWNS)),
             (b"make / private", lambda: LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None))]
    steps += [(b"mount over " + folder, lambda folder=folder: LIBC.mount(
        b"sensor-tilt-empty", folder, b"tmpfs", MS_RDONLY, b"mode=755")) for folder in folders]
    steps += [(b"bind over " + over, lambda source=source, over=over: LIBC.mount(source, over, None, MS_BIND, None))
              for source, over in binds]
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
    one; stderr_to: a descriptor its standard error goes to instead of the journal's file."""

    def __init__(self, command, stdin, journal, open_files=None, free_files=None, hidden=(), user=None,
                 throttle=None, longest=LONGEST_RUN, accounts=(), stderr_to=None, **options):
        # A case that fills descriptors without a limit of its own fills them up to the limit it inherits.
        file_limit = open_files if open_files is not None else resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        paths = [folder.encode() for folder in hidden]
        binds = [(source.encode(), target.encode()) for source, target in accounts]
        self.longest = longest  # seconds after which it is killed
        self.started = time.monotonic()
        self.signalled = None  # when a signal was sent to it
        self.journal = journal
        os.makedirs(journal, exist_ok=True)
        with open(os.path.join(journal, "stdout"), "wb") as stdout, \
                open(os.path.join(journal, "stderr"), "wb") as stderr:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=stdout,
                                            stderr=stderr if stderr_to is None else stderr_to,
                                            start_new_session=True,
                                            # The descriptors it is to inherit are opened just before
                                            # it starts, where close_fds would close them again.
                                            close_fds=free_files is None,
                                            preexec_fn=lambda: prepare_program_process(
                                                paths, user, open_files, free_files, file_limit, throttle, binds),
                                            **options)
        with open(os.path.join(journal, "session"), "w") as f:
            f.write("%d\n" % self.process.pid)
        try:
            self.process.stdin.write(stdin)
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def remaining(self):
        return max(0.0, self.longest - (time.monotonic() - self.started))

    def wait(self):
        """The exit status (a negative signal number for a signal), or a text if it had to be killed."""
        try:
            status = self.process.wait(timeout=self.remaining())
        except subprocess.TimeoutExpired:
            status = "still running after %.0f s" % self.longest
        self.ended = time.monotonic()
        # The time that counts: the whole run's, the time it took to stop after a signal, or after the
        # event its case measures from.
        self.took = self.ended - (self.signalled or self.started)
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


def undrained_output(kind):
    """(the end kept, the end the program writes to) of a standard error that does not drain: a pipe
    whose buffer is full, both ends blocking, as a parent that reads a child's standard error only once
    it has ended leaves it; or a terminal, its master end never read, its output stopped where it is
    TERMINAL_STOPPED, as Ctrl-S stops it."""
    if kind in (TERMINAL_UNREAD, TERMINAL_STOPPED):
        master, terminal = os.openpty()
        if kind == TERMINAL_STOPPED:
            termios.tcflow(terminal, termios.TCOOFF)
        return master, terminal
    read_end, write_end = os.pipe()
    if kind == PIPE_UNREAD:
        return read_end, write_end
    os.set_blocking(write_end, False)
    try:
        while os.write(write_end, b"x" * 4096):
            pass
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def read_output(kind, path):
    """(the thread that appends what comes to the file at path, the end the program writes to) of a
    standard error read as it comes: a pipe, or a terminal that adds no carriage return to a line's end.
    The thread ends once no one holds the program's end (a terminal's other end then reads EIO)."""
    if kind == TERMINAL_READ:
        source, terminal = os.openpty()
        attributes = termios.tcgetattr(terminal)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(terminal, termios.TCSANOW, attributes)
    else:
        source, terminal = os.pipe()

    def copy():
        with open(path, "ab") as out:
            while True:
                try:
                    data = os.read(source, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                out.write(data)
        os.close(source)
    thread = threading.Thread(target=copy, daemon=True)
    thread.start()
    return thread, terminal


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
        os.chmod(self.home, 0o755)
        os.makedirs(self.firmware)
        os.chmod(self.firmware, 0o755)
        with open(os.path.join(self.firmware, "audios.bin"), "wb") as f:
            f.write(IMAGE)
        os.chmod(os.path.join(self.firmware, "audios.bin"), 0o644)
        self.cases_run = 0
        self.record_folders = 0
        self.hidden = []  # the machine's folders that show empty to the program
        # Whether the program's users and groups can be shown to it (a mount namespace): where not, its record
        # of the motor's limits is kept in this user's own home, and each case's sensor has a serial of its own.
        self.namespaced = True
        self.serial = usb_bus.SERIAL
        self.shared_home = None

    def lay_out(self, case):
        """The case's own folders, with its audios.bin files: the environment they need, and the working
        folder."""
        self.cases_run += 1
        root = os.path.join(self.scratch, "case-%d" % self.cases_run)
        os.makedirs(root)
        os.chmod(root, 0o755)  # whatever the umask: every folder above an image counts
        folders = {"setting": "setting", "home": "home/.libfreenect", "work": "work", "resources": "Resources",
                   "shared": "shared"}
        for folder in list(folders.values()) + ["home"]:
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            os.chmod(os.path.join(root, folder), 0o755)
        for planted in case.planted:
            folder = os.path.join(root, folders[planted.folder])
            path = os.path.join(folder, "audios.bin")
            if planted.folder_acl:
                set_acl(folder, planted.folder_acl)
            if planted.content == FIFO:
                os.mkfifo(path)
            elif planted.content == DIRECTORY:
                os.mkdir(path)
            else:
                with open(path, "wb") as f:
                    f.write(planted.content)
            os.chmod(path, planted.mode)
            give(path, planted.owner, planted.group)
            if planted.folder_owner is not None:
                give(folder, planted.folder_owner, planted.group)
            os.chmod(folder, planted.folder_mode)
            # A mode's group bits are an ACL's mask: the ACL's entries are given once the modes are set.
            if planted.acl:
                set_acl(path, planted.acl)
            if planted.folder_acl:
                set_acl(folder, planted.folder_acl)
            if planted.parent_mode is not None:
                os.chmod(root, planted.parent_mode)
        shared = any(planted.folder == "shared" for planted in case.planted)
        setting = case.setting or os.path.join(root, "shared" if shared else "setting")
        self.case_root = root
        return {"HOME": os.path.join(root, "home"), "LIBFREENECT_FIRMWARE_PATH": setting}, os.path.join(root, "work")

    def environment(self, bus, case):
        # The motor's limits are kept in the home folder the password database names, each run's its own
        # (run_accounts), never the machine's; the machine's own XDG folders are not the case's.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("LIBFREENECT") and k not in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME")}
        # The uevent delivery library is the driver's, not the program's.
        preload = [entry for entry in env.get("LD_PRELOAD", "").split(":")
                   if entry and entry != self.uevent_delivery]
        env["LD_PRELOAD"] = ":".join(preload)
        env["UMOCKDEV_DIR"] = bus.root()
        env["HOME"] = self.home
        if case.firmware_file:
            env["LIBFREENECT_FIRMWARE_PATH"] = self.firmware
        if case.together and not self.launcher:
            # umockdev names each program's uevent socket by its descriptor number, the same in two
            # instances of one program: each needs a name of its own (uevent_socket_names.c). A
            # launcher, a program of the build machine's, must not get it: it goes in the launcher's
            # LD_PRELOAD= word instead (launched).
            env["LD_PRELOAD"] = os.environ.get("SENSOR_TILT_UEVENT_SOCKET_NAMES", "") + ":" + env["LD_PRELOAD"]
        if case.diagnostics is not None:
            env["SENSOR_TILT_DEBUG"] = "1"
        env.update(case.env)
        return env

    def run_home(self, user=None):
        """A new folder of the user's alone (user: (uid, gid), where not this process's)."""
        self.record_folders += 1
        folder = os.path.join(self.scratch, "run-home-%d" % self.record_folders)
        os.mkdir(folder, 0o700)
        if user is not None:
            os.chown(folder, *user)
        return folder

    def run_accounts(self, case, user):
        """The users and groups a run's program sees, where they can be shown to it: its user's home folder, in
        the password database, a new folder of the user's, where the motor's limits are kept, so that no run is
        refused for what an earlier one did, unless a case is about that (one_record)."""
        if not self.namespaced:
            return []
        uid = user[0] if user is not None else os.geteuid()
        if case.one_record:
            if self.shared_home is None:
                self.shared_home = self.run_home(user)
            home = self.shared_home
        else:
            home = self.run_home(user)
        return (case.accounts or Accounts.of_this_machine()).files(self.scratch, {uid: home})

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

    def launched(self, case):
        """The launcher's words for the case. A program under a launcher takes the preload libraries its
        LD_PRELOAD= word names, not the case's environment's: where two programs start together, that
        word names uevent_socket_names.c (of the program's architecture) first too."""
        names = os.environ.get("SENSOR_TILT_UEVENT_SOCKET_NAMES")
        if not case.together or not names:
            return self.launcher
        return [word if not word.startswith("LD_PRELOAD=") or word == "LD_PRELOAD=" else
                "LD_PRELOAD=%s:%s" % (names, word[len("LD_PRELOAD="):]) for word in self.launcher]

    def under_qemu(self):
        """Whether the launcher runs the program under qemu-user."""
        return any(os.path.basename(word).startswith("qemu-") for word in self.launcher)

    def with_stderr_filler(self, command, env, problems):
        """The command, and env, with stderr_filled_after_poll.c preloaded into the program (copied where every
        user may read it): in the launcher's LD_PRELOAD= word where there is a launcher, as launched() says."""
        library = os.environ.get("SENSOR_TILT_STDERR_FILLED_AFTER_POLL")
        if not library:
            problems.append(("preload", "SENSOR_TILT_STDERR_FILLED_AFTER_POLL names the tests' "
                             "stderr_filled_after_poll library", "not set"))
            return command
        folder = os.path.join(self.scratch, "filler")
        os.makedirs(folder, mode=0o755, exist_ok=True)
        copy = shutil.copy2(library, folder)
        os.chmod(copy, 0o644)
        if not self.launcher:
            env["LD_PRELOAD"] = ":".join(filter(None, [copy, env.get("LD_PRELOAD")]))
            return command
        return [word if not word.startswith("LD_PRELOAD=") or word == "LD_PRELOAD=" else
                "LD_PRELOAD=%s:%s" % (copy, word[len("LD_PRELOAD="):]) for word in command[:-1]] + command[-1:]

    def bus_for(self, case):
        options = dict(private_nodes=case.user == "denied", fault_at=case.fault_at, comes_back_after=case.back_after,
                       reply_delay=case.reply_delay, journal=os.path.join(self.journal, "bus"),
                       motor_moves=case.motor_moves, motor_stops_as=case.motor_stops_as,
                       program=self.program, leaves_after=case.leaves_after, leaves_once_held=case.second_at_boot,
                       reset_forgets=case.reset_forgets, hold_at=case.hold_at,
                       reset_reenumerates=case.reset_reenumerates, serial=self.serial,
                       # Without a home of the case's, only a serial of the case's keeps its record its own.
                       motor_serial=case.motor_serial or not self.namespaced)
        if case.sensors:
            return usb_bus.SensorBus([], case.fault, sensors=[usb_bus.model_parts(model, not boot_state)
                                                              for model, boot_state in case.sensors],
                                     places=case.places, **options)
        parts = usb_bus.model_parts(case.model, not case.boot_state) if case.model else []
        return usb_bus.SensorBus(parts, case.fault, **options)

    def run_case(self, case, throttle=None):
        if case.image is not IMAGE:
            with open(os.path.join(self.firmware, "audios.bin"), "wb") as f:
                f.write(case.image)
        bus = self.bus_for(case)
        user = (NOBODY, NOBODY) if case.user != "root" else None
        problems = []
        undrained = None
        reader = None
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
                command = self.launched(case) + [self.program]
            if case.stderr_filled_after_poll:
                command = self.with_stderr_filler(command, env, problems)
            # The first run's journal is the case's own, which the driver shows should this process die.
            journals = [self.journal] + [os.path.join(self.journal, "run %d" % number)
                                         for number in range(2, len(case.together or [None]) + 1)]
            if throttle is not None:
                throttle.start_busy_loops()
            # A throttled machine may stretch a run by what its limits allow it, no more.
            longest = max(LONGEST_RUN, case.seconds[1])

            # Each run has a record of the motor's limits of its own, unless the case is about one record.
            def start(journal, stderr_to=None, run_env=env):
                return Run(command, case.stdin, journal, cwd=cwd, env=run_env,
                           open_files=case.open_files, free_files=case.free_files, hidden=self.hidden,
                           user=user, throttle=throttle, longest=longest, accounts=self.run_accounts(case, user),
                           stderr_to=stderr_to)

            if case.stderr_never_drains:
                undrained = undrained_output(case.stderr_never_drains)
                runs = [start(journals[0], stderr_to=undrained[1])]
                os.close(undrained[1])
            elif case.stderr_read:
                os.makedirs(journals[0], exist_ok=True)
                reader, program_end = read_output(case.stderr_read, os.path.join(journals[0], "stderr"))
                runs = [start(journals[0], stderr_to=program_end)]
                os.close(program_end)
            else:
                later = case.second_at_boot or case.second_at_tilt
                runs = [start(journal) for journal in (journals[:1] if later else journals)]
            run = runs[0]
            if case.second_at_tilt:
                if not bus.tilt_arrived.wait(run.remaining()):
                    problems.append(("second", "started once the first's tilt command came", "it never came"))
                runs += [start(journal) for journal in journals[1:]]
            if case.second_at_boot:
                if not bus.booted.wait(run.remaining()):
                    problems.append(("second", "started once the boot reply was read", "it never was"))
                runs += [start(journal) for journal in journals[1:]]
            if case.stop_with is not None:
                started = {"upload": bus.upload_started, "return": bus.departed, "tilt": bus.tilt_arrived,
                           "hold": bus.holding}[case.stop_during]
                if started.wait(run.remaining()):
                    time.sleep(case.stop_after)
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
            if reader is not None:
                reader.join(GRACE)
            if case.rerun:
                # The step the first run was stopped at goes on (a reply comes, for no one), then the
                # owner runs the program again, without replugging; a second later where nothing was held,
                # so that what the first run left late (a reply to its command) has come meanwhile.
                time.sleep(0.2 if bus.resume_hold() else 1.0)
                # After a run whose standard error nobody read, the second is one that asks for no diagnostics.
                quiet = {k: v for k, v in env.items() if k not in ("SENSOR_TILT_DEBUG", "LIBUSB_DEBUG")}
                again = start(os.path.join(self.journal, "run 2"),
                              run_env=quiet if case.stderr_never_drains else env)
                runs.append(again)
                statuses.append(again.wait())
                left, held = again.leftovers(bus)
                processes += left
        finally:
            bus.close()
            if undrained is not None:
                os.close(undrained[0])
        low, high = case.seconds
        window = "%g to %g" % (low, high)
        failed_before = self.failed
        if case.together:
            # Which of the two wins is the scheduler's choice; an outcome may give one of several statuses.
            outcomes = [(dialogue(reach), sorted(exit_code(case, each) for each in
                                                 (expected if isinstance(expected, tuple) else (expected,))))
                        for reach, expected in case.together]
            seen = [(each.output("stdout"), each_status) for each, each_status in zip(runs, statuses)]
            matched = any(all(out == want_out and status_seen in want_statuses
                              for (out, status_seen), (want_out, want_statuses) in zip(seen, order))
                          for order in itertools.permutations(outcomes))
            console = [("outcomes", sorted(outcomes, key=repr), sorted(outcomes, key=repr) if matched else
                        sorted(seen, key=repr))]
            console += [("stderr %d" % number, b"", each.output("stderr")) for number, each in enumerate(runs)]
        else:
            console = [("stdout", dialogue(case.reach), run.output("stdout")),
                       self.stderr_check(case, run.output("stderr")),
                       ("exit", exit_code(case), status)]
        if case.rerun:
            again_reach, again_status = case.rerun
            again = runs[-1]
            console += [("rerun stdout", dialogue(again_reach), again.output("stdout")),
                        ("rerun stderr", b"", again.output("stderr")),
                        ("rerun exit", posix_exit_code(again_status), statuses[-1]),
                        ("rerun seconds", "at most %g" % case.rerun_within,
                         "at most %g" % case.rerun_within if again.took <= case.rerun_within else
                         "%.1f" % again.took)]
        # A rerun has its bound of its own (rerun_within): the case's window is about the runs before it.
        took = max(each.took for each in (runs[:-1] if case.rerun else runs))
        timeline = bus.timeline()
        if case.timed_from_command and timeline:
            took = run.started + run.took - timeline[0][0]
        if case.measured_from == "claim" and bus.claimed_at is not None:
            # The open ends with the claim, and the tilt starts there: its limit is the tilt's as a whole,
            # its own work before the command included, which an emulator under a quota makes long.
            took = run.started + run.took - bus.claimed_at
        if case.measured_from == "departure":
            # What the bound is about: the device's departure, not the program's start, which an emulator
            # or a sanitizer makes slow.
            took = runs[0].took - (bus.departed_at - runs[0].started) if bus.departed_at else took
        if case.image is not IMAGE:
            moments = [moment for moment, entry in timeline if entry[1] in ("write page", "boot")]
            print("  %s: the run took %.2f s, the upload %.2f s (the first page's command to the boot command)"
                  % (case.name, runs[0].took, moments[-1] - moments[0] if moments else float("nan")))
        if throttle is not None and throttle.throttled_periods() == 0:
            problems.append(("quota", "held the program back", "never did"))
        if case.motor_moves != 0:
            console += self.motor_state_checks(case, bus, run)
        self.compare(case.name, problems + console + [
            ("commands", case.or_commands if bus.commands() == case.or_commands else case.commands, bus.commands()),
            ("pages", [], self.wrong_pages(bus, case)),
            ("upload tags", [], bus.upload_tag_faults()),
            ("seconds", window, window if low <= took <= high else "%.1f" % took),
            ("left", [], processes),
            ("held", [], held),
        ])
        if self.failed > failed_before:
            print("  what the bus saw, in seconds from the start:")
            for line in bus.story(run.started):
                print("    " + line)

    def stderr_check(self, case, stderr):
        """(what, expected, actual) for the program's standard error: empty, or the case's diagnostics."""
        if case.diagnostics is None:
            return ("stderr", b"", stderr)
        if case.or_silent_under_qemu and stderr == b"" and self.under_qemu():
            return ("stderr", b"", stderr)
        places = {"root": getattr(self, "case_root", ""), "home": self.home, "firmware": self.firmware}
        return ("stderr",) + Diagnostics(case.diagnostics, places).judge(stderr)

    @staticmethod
    def motor_state_checks(case, bus, run):
        """A case whose 1414 motor moves for a while after the command: the program asked for its state more
        than once, no more often than every 50 ms, and ended only once the motor had stopped, or, where it
        never stops, 3 s after the command."""
        commanded = [moment for moment, entry in bus.timeline() if entry == motor_command(10) or
                     entry[:2] == ("motor", "control")]
        if not commanded:
            return [("command", "a tilt command", "none")]
        reads = [moment for moment in bus.state_reads if moment >= commanded[0]]
        span = (reads[-1] - commanded[0]) if reads else 0
        most = int(span / 0.05) + 1
        after = run.ended - commanded[0]
        least = 3.0 if case.motor_moves is None else case.motor_moves
        wanted = "2 or more state reads, no more often than every 50 ms"
        return [("polls", wanted, wanted if 2 <= len(reads) <= most else
                 "%d state reads in %.3f s" % (len(reads), span)),
                ("ended", "%g s or more after the command" % least,
                 "%g s or more after the command" % least if after >= least else "%.3f s after it" % after)]

    def step_environment(self, env, step):
        """The environment of a run of a record case, with the step's own settings."""
        env = dict(env)
        for name, value in step.env.items():
            if value is None:
                env.pop(name, None)
            elif value is FRESH:
                env[name] = self.run_home(None)
            elif callable(value):
                env[name] = value(self.scratch)
            else:
                env[name] = value
        return env

    def run_record_case(self, case):
        """The case's runs one after another, each checked as a case's run is, on one bus and one record."""
        bus = self.bus_for(case)
        home = os.path.join(self.scratch, "record-home")
        os.mkdir(home, 0o700)
        checks, processes, held = [], [], []
        try:
            if case.prepare:
                case.prepare(home)
            accounts = (case.accounts or Accounts.of_this_machine()).files(self.scratch, {os.geteuid(): home})
            # HOME names the home folder, as a login sets it, unless a step says otherwise.
            env = dict(self.environment(bus, case), HOME=home)
            # Seconds the record was aged by, in all and when the last change came.
            aged = aged_at_change = 0.0
            for number, step in enumerate(case.steps, start=1):
                if number == 2 and case.damage:
                    case.damage(record_folder(home))
                if step.after is not None:
                    timeline = bus.timeline()
                    last_change = timeline[-1][0] if timeline else time.monotonic()
                    time.sleep(max(0.0, last_change + step.after - time.monotonic()))
                if number > 1 and case.steps[number - 2].killed_at_tilt:
                    # The state the case is about, whatever time a slow machine took since the killed run's
                    # command: its record, written before any answer, as fresh as that command is now.
                    timeline = bus.timeline()
                    if timeline:
                        age_records(record_folder(home), -(time.monotonic() - timeline[-1][0]))
                if step.aged is not None:
                    timeline = bus.timeline()
                    last_change = timeline[-1][0] if timeline else time.monotonic()
                    older = step.aged - (time.monotonic() - last_change) - (aged - aged_at_change)
                    if older > 0:
                        age_records(record_folder(home), older)
                        aged += older
                before = len(bus.commands())
                journal = self.journal if number == 1 else os.path.join(self.journal, "run %d" % number)
                bus.tilt_arrived.clear()
                run = Run(self.launcher + [self.program], b"10\n", journal, cwd=self.home,
                          env=self.step_environment(env, step), hidden=self.hidden, accounts=accounts)
                if step.killed_at_tilt:
                    if bus.tilt_arrived.wait(run.remaining()):
                        os.kill(run.process.pid, signal.SIGKILL)
                    else:
                        checks.append(("run %d tilt" % number, "reached the device", "it never did"))
                status = run.wait()
                left, held = run.leftovers(bus)
                processes += left
                sent = len(bus.commands()) - before
                if sent:
                    aged_at_change = aged
                checks += [("run %d stdout" % number, dialogue(step.reach), run.output("stdout")),
                           ("run %d stderr" % number, b"", run.output("stderr")),
                           ("run %d exit" % number, -signal.SIGKILL if step.killed_at_tilt else
                            posix_exit_code(step.status), status),
                           ("run %d sent" % number, step.sends, sent),
                           ("run %d took" % number, "at most %g s" % QUICK[1],
                            "at most %g s" % QUICK[1] if run.took <= QUICK[1] else "%.1f s" % run.took)]
            if case.inspect:
                checks += case.inspect(home)
        finally:
            bus.close()
        failed_before = self.failed
        self.compare(case.name, checks + [("commands", case.commands, bus.commands()), ("left", [], processes),
                                          ("held", [], held)])
        if self.failed > failed_before:
            print("  what the bus saw, in seconds from the start:")
            for line in bus.story(bus.started):
                print("    " + line)

    @staticmethod
    def wrong_pages(bus, case):
        """What the audio bootloader was given that is not the image's, at its place; and, when it came
        back and tilted, each page of the image it was not given."""
        pages = image_pages(case.image)
        memory = bus.uploaded()
        wrong = ["0x%08x: not the image's" % address for address, data in sorted(memory.items())
                 if pages.get(address) != data]
        uploads = case.boot_state or any(boot_state for _, boot_state in case.sensors or [])
        tilted = case.reach != "working" or (case.rerun and case.rerun[0] != "working")
        if (case.firmware_file or case.planted) and tilted and uploads:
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
    # The program's users and groups are shown to it in a namespace too: its home folder, where it keeps
    # the motor's limits, is the case's.
    why_not = can_hide(usb + held)
    if why_not is not None:
        if launcher and usb:
            return skip("%s: a program under the launcher depends on its loader taking umockdev's preload "
                        "library, and no mount namespace with empty folders over %s can be made to keep it off "
                        "this machine's own USB bus should it not (%s)" % (case.name, " and ".join(usb), why_not))
        if case.accounts:
            return skip("%s: the case's users and groups are shown to the program alone, in a mount namespace, "
                        "and none can be made (%s)" % (case.name, why_not))
        if held and may_upload_from_system(case):
            return skip("%s: %s hold an audios.bin, which the program would take, and no mount namespace with "
                        "empty folders over them can be made (%s)" % (case.name, " and ".join(held), why_not))
        if isinstance(case, RecordCase) or case.one_record:
            return skip("%s: the motor's limits are kept in the home folder the password database names, and a "
                        "case's own is shown to the program in a mount namespace, which cannot be made (%s)"
                        % (case.name, why_not))
        # The serial names the record: where none can be kept, it is never asked for.
        if case.fault in usb_bus.SERIAL_NOT_IN_SYSFS and not own_home_usable():
            return skip("%s: the sensor's serial is asked for only to name the record of the motor's limits, "
                        "kept in the home folder the password database names, which is not this user's own; "
                        "and a case's own home is shown to the program in a mount namespace, which cannot be "
                        "made (%s)" % (case.name, why_not))
        # As one user, two programs share one record: the second to tilt is refused for the first's move.
        if case.together and sum(reach == "done" for reach, _ in case.together) > 1 and own_home_usable():
            return skip("%s: each program tilts only with a record of the motor's limits of its own, kept in "
                        "the home folder the password database names, and a home of its own is shown to each "
                        "in a mount namespace, which cannot be made (%s)" % (case.name, why_not))
        if case.diagnostics is not None and not own_home_usable():
            return skip("%s: the motor's limits are kept in the home folder the password database names, which "
                        "is not this user's own, so the diagnostics say that none is kept; and a case's own home "
                        "is shown to the program in a mount namespace, which cannot be made (%s)"
                        % (case.name, why_not))
    if case.stderr_never_drains in (TERMINAL_UNREAD, TERMINAL_STOPPED) or case.stderr_read == TERMINAL_READ:
        try:
            for end in os.openpty():
                os.close(end)
        except OSError as error:
            # A build chroot may have no /dev/pts mounted.
            return skip("%s: no terminal can be made here (%s)" % (case.name, error))
    if needs_acls(case):
        why_not_acls = why_no_acls(tempfile.gettempdir())
        if why_not_acls:
            return skip("%s: %s" % (case.name, why_not_acls))
    throttle = None
    if case.cpu_share is not None:
        share, period_us = case.cpu_share
        throttle = cpu_quota.Throttle("sensor-tilt-case-%d" % os.getpid(), share, period_us)
        if throttle.why_not is not None:
            return skip("%s: %s" % (case.name, throttle.why_not))
    runner = Runner(options.program, options.journal, options.uevent_delivery, launcher)
    runner.hidden = usb + held if why_not is None else []
    runner.namespaced = why_not is None
    # Without a namespace the record is this user's own, in its own home (OwnRecord).
    own_record = None if runner.namespaced else OwnRecord()
    if own_record:
        runner.serial = own_record.serial
    try:
        runner.run_record_case(case) if isinstance(case, RecordCase) else runner.run_case(case, throttle)
    except NeedsRoot as planted:
        return skip("%s: a file of another user or group (%s) can be planted by root alone" %
                    (case.name, os.path.relpath(str(planted), runner.scratch)))
    finally:
        if throttle is not None:
            throttle.remove()
        shutil.rmtree(runner.scratch, ignore_errors=True)
        if own_record:
            own_record.remove()
    return 0 if runner.failed == 0 and runner.passed == 1 else 1


def own_home_usable():
    """Whether this user's home folder, as the password database names it, is the user's own."""
    try:
        status = os.stat(pwd.getpwuid(os.geteuid()).pw_dir)
    except (KeyError, OSError):
        return False
    return stat.S_ISDIR(status.st_mode) and status.st_uid == os.geteuid() and not status.st_mode & 0o022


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
        # Drivers run side by side keep what they print until their verdict, then print it whole.
        self.side_by_side = (options.side_by_side or 1) > 1
        self.verdicts = threading.Lock()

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
            driver = subprocess.Popen(self.command(case, journal), stderr=subprocess.PIPE, env=self.environment(),
                                      stdout=subprocess.PIPE if self.side_by_side else None)
            stdout = b""
            try:
                stdout, stderr = driver.communicate(timeout=case.driver_limit)
                ended = describe_end(driver.returncode)
            except subprocess.TimeoutExpired:
                driver.kill()
                ended = "was still running after %.0f s, and was killed" % case.driver_limit
                try:
                    stdout, stderr = driver.communicate(timeout=GRACE)
                except subprocess.TimeoutExpired:
                    # A process of its own (a busy loop, the program) may still hold the pipe.
                    stderr = b""
            with self.verdicts:
                sys.stdout.write((stdout or b"").decode(errors="replace"))
                self.count(case, driver, ended, stderr, journal)
        finally:
            shutil.rmtree(journal, ignore_errors=True)

    def count(self, case, driver, ended, stderr, journal):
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
        """A run whose every case was skipped is a skip; one where some passed and the rest were skipped
        passes, the count saying how many were skipped (each said why). CI fails a skipped case itself."""
        if self.skipped and not self.failed:
            print("%d passed, %d skipped" % (self.passed, self.skipped))
            return 0 if self.passed else SKIPPED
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
    parser.add_argument("--side-by-side", type=int, metavar="N",
                        help="run up to N of the cases at once, each on its own bus, the longest first")
    parser.add_argument("--waits", action="store_true",
                        help="name each case that waits out a real limit, with the seconds it waits, and stop")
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
    if options.waits:
        for case in cases:
            if least_wait(case) >= 2:
                print("%s %d" % (slug(case.name), round(least_wait(case))))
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
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.side_by_side or 1) as pool:
            # Longest first, where they run side by side.
            for done in [pool.submit(drivers.run, case) for case in
                         (sorted(cases, key=least_wait, reverse=True) if drivers.side_by_side else cases)]:
                done.result()
        return drivers.finish()
    finally:
        if closed:
            shutil.rmtree(closed, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
