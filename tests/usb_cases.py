#!/usr/bin/python3
"""Runs the libfreenect build of sensor-tilt against sensors on an emulated
USB bus, with the real libfreenect and libusb doing the work, and checks
the exact commands that reached the devices, the console bytes, that
nothing reached standard error, the exit status and that no run took more
than five seconds.

Usage: umockdev-wrapper /usr/bin/python3 usb_cases.py --program PATH

Each case puts one sensor model on the bus, its audio device running its
firmware or in its boot state, and at most one fault on the part that moves
the motor (see usb_bus.py).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import usb_bus
from case_report import Tally
from usb_bus import BUSY, GONE, SILENT, WRONG_MAGIC

PROMPT = b"Please enter the tilt angle: "
DIALOGUE = {
    "working": PROMPT + b"Working...\n",
    "done": PROMPT + b"Working...\nDone.\n",
}
NOBODY = 65534
LONGEST_RUN = 5.0  # seconds: no sensor that stops answering may hang the program

# The runtime's statuses, as 32-bit values.
NO_SENSOR = 0x8007048F
NO_PERMISSION = 0x80070005
NOT_REACHABLE = 0x80070032
TILT_FAILED = 0x8007045D
FIRMWARE_MISSING = 0x80070002
TIMED_OUT = 0x800705B4


def motor_command(value):
    """The 1414's tilt: a vendor control request, 0x31, with two units a degree."""
    return ("motor", "control", "40 31 %04x 0000" % (value * 2 & 0xFFFF))


def audio_command(degrees):
    """The newer models' tilt: a bulk command on the audio device's endpoint 0x01."""
    words = [0x06022009, 1, 0, 0x803B, degrees & 0xFFFFFFFF]
    return ("audio", "bulk", "01", b"".join(w.to_bytes(4, "little") for w in words).hex())


UPLOAD = ("audio", "firmware upload")


class Case:
    def __init__(self, name, model, stdin, reach, commands, status=0, fault=None, boot_state=False,
                 user="root", firmware_file=False):
        self.name = name
        self.model = model  # a model name, or None for an empty bus
        self.stdin = stdin
        self.reach = reach
        self.commands = commands
        self.status = status
        self.fault = fault
        self.boot_state = boot_state
        self.user = user  # "root", or a user who may ("allowed") or may not ("denied") open the devices
        self.firmware_file = firmware_file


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
         [motor_command(10)], TIMED_OUT, fault=SILENT),
    Case("1414 motor this user may not open", "1414", b"10\n", "working", [], NO_PERMISSION, user="denied"),

    # Model 1473 and Kinect for Windows: the motor through the audio device.
    Case("1473 tilts through its audio device", "1473", b"-12\n", "done", [audio_command(-12)]),
    Case("1517 tilts through its audio device", "1517", b"10\n", "done", [audio_command(10)]),
    Case("1473 is asked no further than the motor reaches", "1473", b"3e9\n", "done", [audio_command(-27)]),
    Case("1473 audio device held by another program", "1473", b"10\n", "working", [], NOT_REACHABLE, fault=BUSY),
    Case("1473 audio device unplugged during the tilt", "1473", b"10\n", "working", [audio_command(10)],
         TILT_FAILED, fault=GONE),
    Case("1473 takes the command and never answers", "1473", b"10\n", "working", [audio_command(10)], TIMED_OUT,
         fault=SILENT),
    Case("1473 answers with the wrong magic", "1473", b"10\n", "working", [audio_command(10)], TILT_FAILED,
         fault=WRONG_MAGIC),
    Case("1517 audio device this user may not open", "1517", b"10\n", "working", [], NO_PERMISSION,
         user="denied"),

    # The audio device in its boot state needs its firmware first.
    Case("1473 without its audio firmware", "1473", b"10\n", "working", [], FIRMWARE_MISSING, boot_state=True),
    Case("1517 without its audio firmware", "1517", b"10\n", "working", [], FIRMWARE_MISSING, boot_state=True),
    Case("1473 refuses the firmware upload", "1473", b"10\n", "working", [UPLOAD], FIRMWARE_MISSING,
         boot_state=True, firmware_file=True),
    Case("1473 stops answering during the firmware upload", "1473", b"10\n", "working", [UPLOAD], TIMED_OUT,
         boot_state=True, firmware_file=True, fault=SILENT),

    # No way to the motor at all.
    Case("an empty bus", None, b"10\n", "working", [], NO_SENSOR),
    Case("nothing typed: the bus is not touched", "1414", b"", "prompt", [], 1),
]


def exit_code(status):
    """What a POSIX parent sees of a 32-bit status (a zero low byte of a failure reads as 1)."""
    if status >= 0x80000000 and status & 0xFF == 0:
        return 1
    return status & 0xFF


class Runner(Tally):
    def __init__(self, program):
        super().__init__()
        self.program = os.path.abspath(program)
        self.scratch = tempfile.mkdtemp(prefix="sensor-tilt-usb-")
        os.chmod(self.scratch, 0o755)
        # libfreenect looks for firmware in the working folder and the home
        # folder too: both are empty folders of the tests'.
        self.home = os.path.join(self.scratch, "home")
        self.firmware = os.path.join(self.scratch, "firmware")
        os.makedirs(self.home)
        os.makedirs(self.firmware)
        # Not real firmware, which these tests never ship: enough for
        # libfreenect to find a file and start its upload.
        with open(os.path.join(self.firmware, "audios.bin"), "wb") as f:
            f.write(bytes(range(256)) * 4)

    def environment(self, bus, case):
        env = {k: v for k, v in os.environ.items() if not k.startswith("LIBFREENECT")}
        env["UMOCKDEV_DIR"] = bus.root()
        env["HOME"] = self.home
        if case.firmware_file:
            env["LIBFREENECT_FIRMWARE_PATH"] = self.firmware
        return env

    def run_case(self, case):
        parts = usb_bus.model_parts(case.model, not case.boot_state) if case.model else []
        bus = usb_bus.SensorBus(parts, case.fault, private_nodes=case.user == "denied")
        extra = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if case.user != "root" else {}
        started = time.monotonic()
        try:
            result = subprocess.run([self.program], input=case.stdin, capture_output=True, cwd=self.home,
                                    env=self.environment(bus, case), timeout=30, **extra)
            took = time.monotonic() - started
            stdout, stderr, status = result.stdout, result.stderr, result.returncode
        except subprocess.TimeoutExpired:
            took, stdout, stderr, status = time.monotonic() - started, b"", b"", "still running after 30 s"
        finally:
            bus.close()
        commands = bus.commands()
        self.report(case.name, [(what, want, got) for what, want, got in [
            ("stdout", DIALOGUE.get(case.reach, PROMPT), stdout),
            ("stderr", b"", stderr),
            ("exit", exit_code(case.status), status),
            ("commands", case.commands, commands),
            ("seconds", "at most %.0f" % LONGEST_RUN, "at most %.0f" % LONGEST_RUN if took <= LONGEST_RUN
             else "%.1f" % took),
        ] if want != got])



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    options = parser.parse_args()
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        print("run this under umockdev-wrapper, which puts the emulated bus in the program's way")
        return 1
    runner = Runner(options.program)
    try:
        for case in CASES:
            if options.only is None or options.only in case.name:
                runner.run_case(case)
    finally:
        shutil.rmtree(runner.scratch, ignore_errors=True)
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
