#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the built sensor-tilt as a user or a script would, against the
stand-in runtime, and checks the exact bytes of standard output and standard
error, the exit status and the runtime calls the stand-in recorded.

Usage: process_cases.py --write-seeds DIR
       process_cases.py --program PATH [--suite table|posix|no-sensor]
                        [--runtime standin|libusb] [--peak-rss METER]
                        [--launcher-arg=WORD]... [--windows [--status-reporter EXE]]

The posix suite runs the cases whose standard input or output is closed,
full or a pipe nobody reads, and streams very long replies under the
peak-memory meter.

Against the libusb runtime there is no trace to read, and no setting to make
the runtime fail: the cases that need the stand-in are left out, and the
no-sensor suite expects the status of a machine without a sensor. There the
table's cases run against a model 1414 on an emulated USB bus (umockdev;
run the driver under umockdev-wrapper with Debian's /usr/bin/python3), and
what the stand-in's trace shows is checked on the bus instead: the motor
command each typed angle gives, within the motor's reach, or none. A
cross-built program runs under a launcher that gives it umockdev's preload
library of its own architecture (qemu, see UsbTests.cmake).

A Windows build runs under the launcher (Wine). The status reporter, a
Windows program of the tests, hands on the full 32-bit exit status, where
Linux would see only its low byte.
"""

import argparse
import contextlib
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

from case_report import (MOTOR_REACH_DEGREES, STATUSES, OwnRecord, Tally, can_show_over, console_text, dialogue,
                         posix_exit_code, show_over, standin_calls as calls, unloadable_preloads,
                         with_home_of_its_own)

INT32_MIN = -2147483648
ACCESS_DENIED = -2147024891  # 0x80070005
INVALID_SETTING = -2147024809  # 0x80070057, what the stand-in returns for a bad variable
TIMEOUT = 60
HELD_OPEN = 5  # seconds to read what is left once a run has been given up on
# What a very long reply may cost beyond a short one: the reader keeps a
# bounded number of digits, so nothing at all is expected.
MEMORY_GROWTH_KIB = 512

# How a case sets up the program's standard input and output. PIPE: a pipe
# the case's reply is written into and then closed, or its output read from.
PIPE = "a pipe"
CLOSED = "closed"  # the descriptor is not open at all
STAYS_OPEN = "a pipe that stays open"  # standard input: the reply is written, and more could follow
FULL = "a full device"  # standard output: every write fails with ENOSPC
NO_READER = "a pipe whose reader has gone"  # standard output: every write fails with EPIPE
# standard output: a file under a file-size limit that the prompt and "Working..." reach, so that the write of
# "Done." fails with EFBIG (and raises SIGXFSZ)
SIZE_LIMITED = "a file under a file-size limit"


class Case:
    def __init__(self, name, stdin, reach, trace, status=0, env=None, stderr=b"", args=(), input=PIPE,
                 output=PIPE):
        self.name = name
        self.stdin = stdin
        self.reach = reach  # "prompt", "working" or "done": how much of the dialogue shows
        self.trace = trace
        self.status = status  # the program's exit status as a 32-bit value
        self.env = env or {}
        self.stderr = stderr
        self.args = list(args)
        self.input = input  # PIPE, CLOSED or STAYS_OPEN
        self.output = output  # PIPE, CLOSED, FULL, NO_READER or SIZE_LIMITED; only a pipe's bytes are compared


def entry(name, stdin, tilt):
    return Case(name, stdin, "done", calls(tilt))


# What a typed entry becomes: the tilt value the runtime is asked for.
ENTRIES = [
    entry("whole number", b"10\n", 10),
    entry("fraction truncates", b"12.7\n", 12),
    entry("negative fraction truncates toward zero", b"-12.7\n", -12),
    entry("blanks and a plus sign", b"  +5\n", 5),
    entry("half", b"0.5\n", 0),
    entry("letters after the number stay unread", b"27abc\n", 27),
    entry("a comma ends the number", b"1,5\n", 1),
    entry("rounded to float before truncation", b"9.99999999\n", 10),
    entry("not a number", b"abc\n", 0),
    entry("a lone minus sign", b"-\n", 0),
    entry("a lone full stop", b".\n", 0),
    entry("hexadecimal reads as 0", b"0x10\n", 0),
    entry("beyond float range", b"1e39\n", 0),
    entry("below float range", b"1e-39\n", 0),
    entry("an exponent without digits", b"1e\n", 0),
    entry("beyond int32", b"3e9\n", INT32_MIN),
    entry("below int32", b"-3e9\n", INT32_MIN),
    entry("int32 max becomes 2^31 in float", b"2147483647\n", INT32_MIN),
    entry("largest float under 2^31", b"2147483520\n", 2147483520),
    entry("int32 min", b"-2147483648\n", INT32_MIN),
    entry("correctly rounded", b"16777217.000000001\n", 16777218),
    entry("empty lines before the number", b"\n\n\n  \t7\n", 7),
    entry("a Windows line end", b"5\r\n", 5),
    entry("input ends right after the number", b"10", 10),
    entry("input ends inside the number", b"-", 0),
    entry("more lines after the number", b"3\n4\n", 3),
    Case("arguments are ignored", b"8\n", "done", calls(8), args=["--help", "20"]),
]

FAILURES = [
    Case("no input at all", b"", "prompt", b"", status=1),
    Case("only line ends and blanks", b"\n\n \t\n", "prompt", b"", status=1),
    Case("open fails", b"10\n", "working", calls(), status=ACCESS_DENIED,
         env={"SENSOR_SIM_OPEN_STATUS": "-2147024891"}),
    Case("open fails, status in hexadecimal", b"10\n", "working", calls(), status=ACCESS_DENIED,
         env={"SENSOR_SIM_OPEN_STATUS": "0x80070005"}),
    Case("open fails with status -1", b"10\n", "working", calls(), status=-1,
         env={"SENSOR_SIM_OPEN_STATUS": "-1"}),
    Case("open fails with a status whose low byte is 0", b"10\n", "working", calls(), status=-2147483648,
         env={"SENSOR_SIM_OPEN_STATUS": "0x80000000"}),
    Case("open succeeds with a positive status", b"10\n", "done", calls(10),
         env={"SENSOR_SIM_OPEN_STATUS": "2147483647"}),
    Case("tilt fails", b"10\n", "working", calls(10), status=ACCESS_DENIED,
         env={"SENSOR_SIM_TILT_STATUS": "0x80070005"}),
    Case("tilt fails with a status whose low byte is 0", b"10\n", "working", calls(10), status=-2147483392,
         env={"SENSOR_SIM_TILT_STATUS": "0x80000100"}),
    Case("tilt succeeds with a positive status", b"10\n", "done", calls(10),
         env={"SENSOR_SIM_TILT_STATUS": "1"}),
    Case("open status that is not a number", b"10\n", "working", calls(), status=INVALID_SETTING,
         env={"SENSOR_SIM_OPEN_STATUS": "abc"},
         stderr=b'sensor-tilt stand-in: SENSOR_SIM_OPEN_STATUS="abc" is not a 32-bit status in decimal'
                b' or 0x hexadecimal; returning 0x80070057\n'),
    Case("tilt status beyond 32 bits", b"10\n", "working", calls(10), status=INVALID_SETTING,
         env={"SENSOR_SIM_TILT_STATUS": "0x100000000"},
         stderr=b'sensor-tilt stand-in: SENSOR_SIM_TILT_STATUS="0x100000000" is not a 32-bit status in decimal'
                b' or 0x hexadecimal; returning 0x80070057\n'),
    Case("open status beyond 32 bits in decimal", b"10\n", "working", calls(), status=INVALID_SETTING,
         env={"SENSOR_SIM_OPEN_STATUS": "2147483648"},
         stderr=b'sensor-tilt stand-in: SENSOR_SIM_OPEN_STATUS="2147483648" is not a 32-bit status in decimal'
                b' or 0x hexadecimal; returning 0x80070057\n'),
    Case("an empty open status is not 0", b"10\n", "working", calls(), status=INVALID_SETTING,
         env={"SENSOR_SIM_OPEN_STATUS": ""},
         stderr=b'sensor-tilt stand-in: SENSOR_SIM_OPEN_STATUS="" is not a 32-bit status in decimal'
                b' or 0x hexadecimal; returning 0x80070057\n'),
    Case("the lowest 32-bit status in decimal", b"10\n", "working", calls(), status=INT32_MIN,
         env={"SENSOR_SIM_OPEN_STATUS": "-2147483648"}),
]

# A reply typed at a terminal is acted on at once, though input goes on.
STAYS_OPEN_CASES = [
    Case("a reply is acted on while standard input stays open", b"10\n", "done", calls(10), input=STAYS_OPEN),
]

# A write that fails changes neither the calls nor the status; a closed
# input is no input at all.
POSIX_CASES = [
    Case("standard output closed", b"10\n", "done", calls(10), output=CLOSED),
    Case("standard output on a full device", b"10\n", "done", calls(10), output=FULL),
    Case("standard output is a pipe whose reader has gone", b"10\n", "done", calls(10), output=NO_READER),
    Case("standard output is a file that reaches its file-size limit", b"10\n", "done", calls(10),
         output=SIZE_LIMITED),
    Case("standard input closed", b"", "prompt", b"", status=1, input=CLOSED),
]


class Runner(Tally):
    def __init__(self, options):
        super().__init__()
        self.program = os.path.abspath(options.program)
        self.launcher = options.launcher or []
        self.windows = options.windows
        self.reporter = os.path.abspath(options.status_reporter) if options.status_reporter else None
        self.traced = options.runtime == "standin"
        # The libusb runtime's table runs on an emulated bus with a 1414 on it.
        self.on_bus = options.runtime == "libusb" and options.suite == "table"
        if self.on_bus:
            import usb_bus  # umockdev's bindings: needed only where the table runs on a bus
            self.usb_bus = usb_bus
            self.reach = MOTOR_REACH_DEGREES
            # The runtime keeps the motor's limits in the home folder the password database names: where
            # it can be, each case's program is shown a new one; where not, in this user's own (OwnRecord).
            self.own_home = can_show_over()
        self.peak_rss = options.peak_rss
        self.scratch = tempfile.mkdtemp(prefix="sensor-tilt-test-")

    def expected_stdout(self, reach):
        return dialogue(reach, self.windows)

    def exit_code_seen(self, status):
        """The exit status the tests see for the program's 32-bit status."""
        if self.reporter:
            return status
        if self.windows:
            return status & 0xFF  # Wine hands on the low byte of the full status
        return posix_exit_code(status)

    def environment(self, extra, trace, bus=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("SENSOR_SIM_") and k not in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME")}
        env["SENSOR_SIM_TRACE"] = trace
        if bus:
            env["UMOCKDEV_DIR"] = bus.root()
        env.update(extra)
        return env

    @contextlib.contextmanager
    def sensor_bus(self):
        """A 1414 on an emulated bus for the case, where the table runs on one; yields the bus or None."""
        if not self.on_bus:
            yield None
            return
        # Where the program keeps the motor's limits in this user's home, a sensor of the case's own has a record
        # of its own, so that no case is refused for the one before it, and it is removed after the case.
        record = None if self.own_home else OwnRecord()
        # A 1414's motor device names no serial by default, and its record its port, the same for every
        # case: in this user's home, the sensor of the case's own names its serial.
        bus = self.usb_bus.SensorBus(self.usb_bus.model_parts("1414"), program=self.program,
                                     serial=record.serial if record else self.usb_bus.SERIAL,
                                     motor_serial=record is not None)
        try:
            yield bus
        finally:
            bus.close()
            if record:
                record.remove()

    def expected_commands(self, trace):
        """The commands the motor takes for a run whose stand-in trace would be this: one for the
        tilt, clamped to the motor's reach, or none."""
        tilt = re.search(rb"^tilt (-?\d+)$", trace, re.MULTILINE)
        if tilt is None:
            return []
        return [self.usb_bus.motor_command(max(-self.reach, min(self.reach, int(tilt.group(1)))))]

    def new_trace(self):
        path = os.path.join(self.scratch, "trace-%d" % (self.passed + self.failed))
        if os.path.exists(path):
            os.unlink(path)
        return path

    def command(self, args=()):
        if self.reporter:
            return self.launcher + [self.reporter, windows_path(self.status_file()),
                                    windows_path(self.program)] + list(args)
        return self.launcher + [self.program] + list(args)

    def status_file(self):
        return os.path.join(self.scratch, "exit-status")

    def exit_status(self, returncode):
        """The program's exit status: in full from the reporter, else as the parent saw it.

        Where the reporter reports nothing, Wine could not start it, or it
        could not start the program: what either said is in the case's
        stdout and stderr, shown beside this."""
        if not self.reporter:
            return returncode
        path = self.status_file()
        if returncode != 0 or not os.path.exists(path):
            return "no status: the status reporter ended with %r (its reason, or Wine's, is in stdout and stderr)" \
                % returncode
        with open(path) as f:
            status = int(f.read())
        os.unlink(path)
        return status

    def compare(self, name, checks):
        super().compare(name, [check for check in checks if check[0] != "trace" or self.traced])

    def read_trace(self, path):
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def run_case(self, case):
        trace = self.new_trace()
        with self.sensor_bus() as bus, standard_streams(case) as streams:
            if bus and self.own_home:
                # A home folder of the case's own, for the motor's limits, shown to the program alone.
                shown, then = [with_home_of_its_own(self.scratch)], streams["preexec_fn"]
                streams = dict(streams, preexec_fn=lambda: (show_over(shown), then and then()))
            process = subprocess.Popen(self.command(case.args), stderr=subprocess.PIPE,
                                       env=self.environment(case.env, trace, bus), **streams)
            try:
                if case.input == STAYS_OPEN:
                    process.stdin.write(case.stdin)
                    process.stdin.flush()
                    status = self.exit_status(process.wait(timeout=TIMEOUT))
                    # A process the program started may still hold the pipes.
                    stdout, stderr = process.communicate(timeout=TIMEOUT)
                else:
                    stdout, stderr = process.communicate(case.stdin if case.input == PIPE else None,
                                                         timeout=TIMEOUT)
                    status = self.exit_status(process.returncode)
            except subprocess.TimeoutExpired:
                stdout, stderr, status = self.given_up(process, case)
            commands = bus.commands() if bus else None
        reach, expected_status = case.reach, case.status
        checks = [
            ("stderr", console_text(case.stderr, self.windows), stderr),
            ("exit", self.exit_code_seen(expected_status), status),
            ("trace", case.trace, self.read_trace(trace)),
        ]
        if bus:
            checks.append(("commands", self.expected_commands(case.trace), commands))
        if case.output == PIPE:
            checks.insert(0, ("stdout", self.expected_stdout(reach), stdout))
        self.compare(case.name, checks)

    def given_up(self, process, case):
        """What is known of a run that did not end, or whose output pipes stayed open for TIMEOUT: a
        process it started (Wine's services, started by the first Wine program) may hold them."""
        ended = process.poll() is not None
        process.kill()
        if ended:
            status = self.exit_status(process.wait())
        else:
            status = "still running after %d s%s" % (TIMEOUT, ", waiting for more input" if case.input == STAYS_OPEN
                                                      else "")
        try:
            stdout, stderr = process.communicate(timeout=HELD_OPEN)
        except subprocess.TimeoutExpired:
            stdout = stderr = "still open after the program ended: a process it started holds it"
        return stdout, stderr, status

    def run_missing_runtime(self):
        """Without its runtime the program is not started, so no prompt shows."""
        name = "the runtime library is missing"
        alone = os.path.join(self.scratch, "alone")
        os.makedirs(alone, exist_ok=True)
        copy = os.path.join(alone, os.path.basename(self.program))
        shutil.copy2(self.program, copy)
        trace = self.new_trace()
        with self.sensor_bus() as bus:
            result = subprocess.run(self.launcher + [copy], input=b"10\n", capture_output=True,
                                    env=self.environment({}, trace, bus), timeout=TIMEOUT)
            commands = bus.commands() if bus else None
        checks = [
            ("stdout", b"", result.stdout),
            ("exit", "not 0", "not 0" if result.returncode != 0 else 0),
            ("trace", b"", self.read_trace(trace)),
        ]
        if bus:
            checks.append(("commands", [], commands))
        self.compare(name, checks)

    def peak_rss_run(self, trace, feed):
        """Runs the program under the peak-memory meter, feeding it standard input."""
        meter = os.path.join(self.scratch, "peak-rss")
        env = self.environment({}, trace)
        # LeakSanitizer cannot work in a process under ptrace; every other run checks for leaks.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        process = subprocess.Popen([self.peak_rss, meter] + self.command(), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        feed(process.stdin)
        process.stdin.close()
        stdout = process.stdout.read()
        stderr = process.stderr.read()
        process.stdout.close()
        process.stderr.close()
        status = process.wait(timeout=TIMEOUT)
        with open(meter) as f:
            return stdout, stderr, status, int(f.read())

    def run_long_input(self, name, chunks, tilt, baseline_kib):
        """Streams a very long reply and checks the value and the memory it took."""
        def feed(stdin):
            for chunk, count in chunks:
                for _ in range(count):
                    stdin.write(chunk)
        trace = self.new_trace()
        stdout, stderr, status, peak = self.peak_rss_run(trace, feed)
        allowed = "at most %d KiB over a short run's" % MEMORY_GROWTH_KIB
        self.compare(name, [
            ("stdout", self.expected_stdout("done"), stdout),
            ("stderr", b"", stderr),
            ("exit", 0, status),
            ("trace", calls(tilt), self.read_trace(trace)),
            ("memory", allowed, allowed if peak - baseline_kib <= MEMORY_GROWTH_KIB
             else "%d KiB over a short run's %d KiB" % (peak - baseline_kib, baseline_kib)),
        ])

    def run_long_inputs(self):
        mib = 1 << 20
        zeros = b"0" * mib
        _, _, _, baseline = self.peak_rss_run(os.devnull, lambda stdin: stdin.write(b"10\n"))
        self.run_long_input("one, 2^28 zeros, then e-268435456", [(b"1", 1), (zeros, 256), (b"e-268435456\n", 1)],
                            1, baseline)
        self.run_long_input("256 MiB of blanks before the number", [(b" \n\t " * (mib // 4), 256), (b"-7.5\n", 1)],
                            -7, baseline)
        self.run_long_input("256 MiB of digits after the point",
                            [(b"3.", 1), (b"1415926535" * (mib // 10), 256), (b"\n", 1)], 3, baseline)


@contextlib.contextmanager
def standard_streams(case):
    """Popen's settings for the case's standard input and output."""
    closed = [fd for fd, how in ((0, case.input), (1, case.output)) if how == CLOSED]
    streams = {
        "stdin": None if case.input == CLOSED else subprocess.PIPE,
        "stdout": None if case.output == CLOSED else subprocess.PIPE,
        # Closed in the child alone, so that it starts with no descriptor there at all.
        "preexec_fn": (lambda: [os.close(fd) for fd in closed]) if closed else None,
    }
    if case.output == FULL:
        with open("/dev/full", "wb") as full:
            streams["stdout"] = full
            yield streams
    elif case.output == SIZE_LIMITED:
        limit = len(dialogue("working"))
        with tempfile.TemporaryFile() as limited:
            streams["stdout"] = limited
            streams["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            yield streams
    elif case.output == NO_READER:
        reader, writer = os.pipe()
        os.close(reader)
        try:
            streams["stdout"] = writer
            yield streams
        finally:
            os.close(writer)
    else:
        yield streams


def write_seeds(folder):
    for case in ENTRIES + FAILURES:
        if not case.env:
            name = "seed-" + re.sub(r"[^a-z0-9]+", "-", case.name.lower()).strip("-")
            with open(os.path.join(folder, name), "wb") as f:
                f.write(case.stdin)


def windows_path(path):
    """The path as a Windows program under Wine sees it: Wine maps drive Z: to /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--launcher-arg", dest="launcher", action="append", metavar="WORD",
                        help="a word of the command that starts the program (qemu, Wine); one an argument,"
                             " in order, as --launcher-arg=WORD")
    parser.add_argument("--windows", action="store_true", help="the program is a Windows build")
    parser.add_argument("--status-reporter", help="a Windows program that hands on the full exit status")
    parser.add_argument("--peak-rss", help="the tests' peak-memory meter, for the posix suite")
    parser.add_argument("--suite", choices=["table", "posix", "no-sensor"], default="table")
    parser.add_argument("--runtime", choices=["standin", "libusb"], default="standin")
    parser.add_argument("--write-seeds", metavar="DIR",
                        help="write each typed reply of the table to DIR, as the fuzzer's seed corpus, and stop")
    options = parser.parse_args()

    if not options.write_seeds and not options.program:
        parser.error("--program is needed to run the cases")
    if options.write_seeds:
        write_seeds(options.write_seeds)
        return 0
    # The libusb runtime reaches USB: never the machine's own bus, where a sensor may be plugged in.
    if options.runtime == "libusb" and "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        print("run the libusb runtime's cases under umockdev-wrapper, which puts the emulated bus in the"
              " program's way")
        return 1
    # Under a launcher (qemu) the loader would pass over a preload it cannot load, with a warning, and
    # the program would run on the machine's own bus.
    wrong = unloadable_preloads(options.launcher or [], options.program) if options.runtime == "libusb" else []
    if wrong:
        print("the launcher's preload library cannot reach the program: %s" % "; ".join(wrong))
        return 1
    runner = Runner(options)
    try:
        if options.suite == "table":
            for case in ENTRIES + FAILURES + STAYS_OPEN_CASES:
                if runner.traced or not case.env:
                    runner.run_case(case)
            runner.run_missing_runtime()
        elif options.suite == "no-sensor":
            runner.run_case(Case("no sensor attached", b"10\n", "working", b"",
                                 status=STATUSES["no_sensor"]))
        else:
            if not options.peak_rss:
                parser.error("the posix suite needs --peak-rss")
            for case in POSIX_CASES:
                runner.run_case(case)
            runner.run_long_inputs()
    finally:
        shutil.rmtree(runner.scratch, ignore_errors=True)
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
