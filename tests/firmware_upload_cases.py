#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""sensor-tilt-firmware upload DEVICE on an emulated USB bus, run exactly as
the package's unit runs it (the device's kernel name as its one argument,
as a user of its own, as the unit's DynamicUser; the emulated device nodes
are open to it, as the package's udev rule opens them to its group): the commands that reached each device, the exact standard output,
standard error and status, how long it took, and that it leaves no device
open.

Usage: umockdev-wrapper /usr/bin/python3 firmware_upload_cases.py --program TOOL [--tilt PROGRAM]
                        [--uevent-delivery LIBRARY] [--case NAME]...

Each run is in a mount namespace of its own, where this machine's USB
folders show empty and the system's firmware folders'
parents, /usr/local/share and /usr/share, show folders of the case's own:
an image "goes into a system folder" there, never into this machine's. The
case's home folder and LIBFREENECT_FIRMWARE_PATH are set for every run, so
that an image there, which the tool must never take, is at hand. Needs
root, for the namespace (else skipped).

With --tilt, a case also starts the tilt program (sensor-tilt) while the
tool is in the middle of its upload: the tilt waits for it, the audio device
comes back, and the tilt moves the motor, with one upload on the bus; with
its diagnostics, it says that it waited, and for whom. Two programs on one
testbed need uevent_socket_names.c preloaded into each
(SENSOR_TILT_UEVENT_SOCKET_NAMES names it), and this driver the uevent
delivery library (--uevent-delivery), as usb_cases.py explains.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time

import usb_bus
import usb_cases
from case_report import Tally, dialogue, skip
from usb_bus import AUDIO_PULLED_BEFORE_REPLY, BUSY, SENSOR_PULLED_BEFORE_REPLY
from usb_cases import IMAGE, LEAVES, audio_command, comes_back, image_with, sensor_leaves, upload

TOOL = "sensor-tilt-firmware: "
LOCAL, SHARE = "/usr/local/share/libfreenect", "/usr/share/libfreenect"
QUICK = (0, 5)
# The uploader's own limit on an upload and the device's return, 10.5 s, and a slow machine's start.
UPLOAD_LIMIT = 12.5


class Case:
    def __init__(self, name, model, device, stderr, status, commands, planted=(), fault=None, boot_state=True,
                 fault_at=0, seconds=QUICK, reply_delay=0, tilt=None, tilt_says=None):
        self.name = name
        self.model = model
        self.device = device  # the kernel's name of the device the tool is given
        self.stderr = stderr  # the tool's one line, without its "sensor-tilt-firmware: "
        self.status = status
        self.commands = commands
        self.planted = planted  # (place, bytes): "local", "share", "home" (~/.libfreenect) or "setting"
        self.fault = fault
        self.boot_state = boot_state
        self.fault_at = fault_at
        self.seconds = seconds
        self.reply_delay = reply_delay
        self.tilt = tilt  # the tilt program's (stdout reach, status), started during the upload
        # with SENSOR_TILT_DEBUG=1: patterns of lines its standard error holds, in this order (else it is empty)
        self.tilt_says = tilt_says


def uploaded(model):
    return upload() + [LEAVES, comes_back(model)]


def cases():
    went_up = "%s: %s/audios.bin uploaded: it runs its firmware"
    no_image = ("%s: no audios.bin in /usr/local/share/libfreenect or /usr/share/libfreenect passed the checks "
                "(sensor-tilt-firmware check says why): left as it is")
    return [
        Case("a 1473's audio device takes the image of /usr/share/libfreenect", "1473", "1-1.3",
             went_up % ("1-1.3", SHARE), 0, uploaded("1473"), planted=[("share", IMAGE)]),
        Case("a Kinect for Windows' audio device takes the image of /usr/local/share/libfreenect first", "1517",
             "1-1.2", went_up % ("1-1.2", LOCAL), 0, uploaded("1517"),
             planted=[("local", IMAGE), ("share", image_with(0, 0))]),
        Case("an image only in ~/.libfreenect and LIBFREENECT_FIRMWARE_PATH is never taken", "1473", "1-1.3",
             no_image % "1-1.3", 3, [], planted=[("home", IMAGE), ("setting", IMAGE)]),
        Case("a bad image in a system folder: nothing sent", "1473", "1-1.3", no_image % "1-1.3", 3, [],
             planted=[("share", image_with(16, 0xA001))]),
        Case("a device running its firmware: nothing sent", "1473", "1-1.3",
             "1-1.3: it runs its firmware already: nothing sent", 0, [], planted=[("share", IMAGE)],
             boot_state=False),
        Case("a 1414's audio device, in its boot state, is left untouched", "1414", "1-1.3",
             "1-1.3: a 1414's audio device (its motor is beside it), whose firmware audios.bin is not: left as it "
             "is", 4, [], planted=[("share", IMAGE)]),
        Case("a device that is no audio device: the 1473's camera", "1473", "1-1.2",
             "1-1.2: no audio device of a sensor is there", 4, [], planted=[("share", IMAGE)]),
        Case("no device of that name", "1473", "1-4", "1-4: no audio device of a sensor is there", 4, [],
             planted=[("share", IMAGE)]),
        Case("a device another program holds is left to it", "1473", "1-1.3",
             "1-1.3: another program holds it, or it has left: left as it is", 5, [], planted=[("share", IMAGE)],
             fault=BUSY),
        Case("the audio device leaves before it answers the second page", "1473", "1-1.3",
             "1-1.3: the upload failed: it refused the image, left before its boot command, or came back without "
             "firmware", 1, upload(until=2) + [LEAVES], planted=[("share", IMAGE)], fault=AUDIO_PULLED_BEFORE_REPLY,
             fault_at=1),
        Case("the sensor is unplugged before it answers the second page", "1473", "1-1.3",
             "1-1.3: the upload failed: the sensor was unplugged", 1, upload(until=2) + sensor_leaves("1473"),
             planted=[("share", IMAGE)], fault=SENSOR_PULLED_BEFORE_REPLY, fault_at=1),
    ]


def tilt_cases():
    # A bootloader that takes a second for each of its four replies: the tilt starts once the upload has.
    went_up = "1-1.3: %s/audios.bin uploaded: it runs its firmware" % SHARE
    tilted = uploaded("1473") + [audio_command(10, "audio (back)")]
    said = [r"sensor-tilt: the audio device in its boot state is held by process [0-9]+ \(sensor-tilt-fir\), "
            r"which uploads its firmware: waiting for it",
            r"sensor-tilt: the audio device came back running its firmware",
            r"sensor-tilt: the wait for another program's upload took [0-9]+ ms",
            r"sensor-tilt: open returns 0 after [0-9]+ ms",
            r"sensor-tilt: tilt returns 0 after [0-9]+ ms"]
    return [
        Case("a tilt started during the upload waits for it, and tilts through the device come back", "1473",
             "1-1.3", went_up, 0, tilted, planted=[("share", IMAGE)], reply_delay=1, seconds=(3, UPLOAD_LIMIT),
             tilt=("done", 0)),
        Case("a tilt that waits for the upload says so, and for whom, with SENSOR_TILT_DEBUG=1", "1473", "1-1.3",
             went_up, 0, tilted, planted=[("share", IMAGE)], reply_delay=1, seconds=(3, UPLOAD_LIMIT),
             tilt=("done", 0), tilt_says=said),
    ]


def says_in_order(patterns, stderr):
    """Whether each pattern matches a whole line of stderr, in this order, with others between."""
    lines = (stderr or b"").decode(errors="replace").split("\n")
    at = 0
    for pattern in patterns:
        while at < len(lines) and not re.fullmatch(pattern, lines[at]):
            at += 1
        if at == len(lines):
            return False
        at += 1
    return True


class Runner(Tally):
    def __init__(self, tool, tilt, uevent_delivery=None):
        super().__init__()
        self.uevent_delivery = uevent_delivery
        self.tilt = tilt and os.path.abspath(tilt)
        self.scratch = tempfile.mkdtemp(prefix="sensor-tilt-firmware-upload-")
        os.chmod(self.scratch, 0o755)
        # Where the unit's user can reach it, wherever the build tree lies.
        self.tool = shutil.copy2(tool, self.folder("bin"))
        os.chmod(self.tool, 0o755)
        self.number = 0
        # Looked for before any testbed exists, whose own /dev/bus/usb would show here.
        self.hidden = usb_cases.usb_folders()

    def folder(self, *names, mode=0o755):
        path = os.path.join(self.scratch, *names)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def lay_out(self, case):
        self.number += 1
        root = self.folder("case-%d" % self.number)
        places = {"local": ("local", "libfreenect"), "share": ("share", "libfreenect"),
                  "home": ("home", ".libfreenect"), "setting": ("setting",)}
        for names in places.values():
            self.folder(root, *names[:1])
            self.folder(root, *names)
        for place, content in case.planted:
            path = os.path.join(root, *places[place], "audios.bin")
            with open(path, "wb") as f:
                f.write(content)
            os.chmod(path, 0o644)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LIBFREENECT", "SENSOR_TILT"))}
        # The uevent delivery library is the driver's, not the programs'.
        env["LD_PRELOAD"] = ":".join(entry for entry in env.get("LD_PRELOAD", "").split(":")
                                     if entry and entry != self.uevent_delivery)
        env.update(HOME=os.path.join(root, "home"), LIBFREENECT_FIRMWARE_PATH=os.path.join(root, "setting"),
                   XDG_RUNTIME_DIR=self.folder(root, "runtime", mode=0o700))
        binds = [(os.path.join(root, "local"), "/usr/local/share"), (os.path.join(root, "share"), "/usr/share")]
        return root, env, binds

    def run_case(self, case):
        root, env, binds = self.lay_out(case)
        parts = usb_bus.model_parts(case.model, not case.boot_state)
        bus = usb_bus.SensorBus(parts, case.fault, fault_at=case.fault_at, reply_delay=case.reply_delay,
                                program=self.tool, journal=os.path.join(root, "bus"))
        problems = []
        try:
            env["UMOCKDEV_DIR"] = bus.root()
            if case.tilt:
                # Each of the two programs' uevent sockets a name of its own (uevent_socket_names.c).
                env["LD_PRELOAD"] = ":".join(filter(None, [os.environ.get("SENSOR_TILT_UEVENT_SOCKET_NAMES"),
                                                           env.get("LD_PRELOAD")]))
            hidden = self.hidden

            run = usb_cases.Run([self.tool, "upload", case.device], b"", os.path.join(root, "tool"), cwd=root,
                                env=env, hidden=hidden, accounts=binds, longest=UPLOAD_LIMIT + 5,
                                user=(usb_cases.NOBODY, usb_cases.NOBODY))
            tilt = None
            if case.tilt:
                if not bus.upload_started.wait(run.remaining()):
                    problems.append(("tilt", "started during the upload", "the upload never started"))
                else:
                    # The tilt's own image folder holds none: it can only wait for the tool's upload.
                    tilt_env = dict(env, SENSOR_TILT_DEBUG="1") if case.tilt_says else env
                    # Its record of the motor's limits in a home of the case's own, not in this user's.
                    home = self.folder(root, "tilt-home", mode=0o700)
                    accounts = usb_cases.Accounts.of_this_machine().files(root, {os.geteuid(): home})
                    tilt = usb_cases.Run([self.tilt], b"10\n", os.path.join(root, "tilt"), cwd=root, env=tilt_env,
                                         hidden=hidden, accounts=binds + accounts, longest=UPLOAD_LIMIT + 5)
            status = run.wait()
            tilt_status = tilt.wait() if tilt else None
            left, held = run.leftovers(bus)
            if tilt:
                more, held = tilt.leftovers(bus)
                left += more
        finally:
            bus.close()
        low, high = case.seconds
        window = "%g to %g" % (low, high)
        checks = problems + [
            ("stdout", b"", run.output("stdout")),
            ("stderr", (TOOL + case.stderr + "\n").encode(), run.output("stderr")),
            ("status", case.status, status),
            ("commands", case.commands, bus.commands()),
            ("seconds", window, window if low <= run.took <= high else "%.1f" % run.took),
            ("left", [], left),
            ("held", [], held),
        ]
        if case.tilt:
            reach, tilt_expected = case.tilt
            said = tilt.output("stderr") if tilt else None
            if case.tilt_says:
                checks.append(("tilt stderr", case.tilt_says,
                               case.tilt_says if says_in_order(case.tilt_says, said) else said))
            else:
                checks.append(("tilt stderr", b"", said))
            checks += [("tilt stdout", dialogue(reach), tilt.output("stdout") if tilt else None),
                       ("tilt status", tilt_expected, tilt_status)]
        failed = self.failed
        self.compare(case.name, checks)
        if self.failed > failed:
            for line in bus.story(run.started):
                print("    " + line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="sensor-tilt-firmware")
    parser.add_argument("--tilt", help="sensor-tilt, for the tilt that meets an upload")
    parser.add_argument("--case", action="append", default=[])
    parser.add_argument("--uevent-delivery", help="the uevent delivery library, preloaded into this driver")
    options = parser.parse_args()
    preload = os.environ.get("LD_PRELOAD", "")
    if options.uevent_delivery and options.uevent_delivery not in preload.split(":"):
        # Ahead of umockdev's preload library, whose connect goes straight to the C library's.
        os.environ["LD_PRELOAD"] = ":".join(filter(None, [options.uevent_delivery, preload]))
        os.execv(sys.executable, [sys.executable] + sys.argv)
    if os.geteuid() != 0:
        return skip("the system's firmware folders are planted in a mount namespace, which needs root")
    why = usb_cases.can_hide(usb_cases.usb_folders())
    if why:
        return skip("no mount namespace can be made here: %s" % why)
    chosen = cases() + (tilt_cases() if options.tilt else [])
    if options.case:
        chosen = [case for case in chosen if case.name in options.case or usb_cases.slug(case.name) in options.case]
    runner = Runner(options.program, options.tilt, options.uevent_delivery)
    try:
        for case in chosen:
            runner.run_case(case)
    finally:
        shutil.rmtree(runner.scratch, ignore_errors=True)
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
