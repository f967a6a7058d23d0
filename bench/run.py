#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the bench preset and prints, as a Markdown table, how sensor-tilt
compares with the limit (a minimal C program) and the naive C++ version:

- instructions executed for a whole run (callgrind: exact and repeatable);
- the median wall time of many alternating runs;
- peak resident memory;
- throughput and peak memory on 1 GiB of digits and on 1 GiB of blanks.

Every run types "10" against the stand-in runtime, with nothing set.

Then the real path: the libusb build of sensor-tilt beside the minimal
libusb program that does the same job (usb_limit.c: the serial, the
record of the motor's limits, the command, a 1414's state read), each a
whole run under callgrind on the emulated USB bus of tests/usb_bus.py (a
1414; a 1473 with its audio firmware running), typed "10", and a table of
both paths against their goals (the real path's: within 1.10x). A run that fails, or that does not put exactly the one tilt command
on the bus, makes no figure.

Each of those runs has a record of the motor's limits of its own, and the
1414's motor reports stopped at once. What the limits cost (the record, and
the 1414's state read) is counted in runs of their own, with callgrind
collecting only in LimitedChange::open_folder, sensor_identity,
LimitedChange::judge, LimitedChange::counted and await_stopped_motor: its share of the run (goal: under 5 %).

Then a 1473 in its boot state: the firmware upload (the tests' made-up
image, tests/usb_cases.py), its instructions under callgrind, its time on
the bus, and the time from the returning device's arrival on the bus to the
tilt command, each run checked as above (every page, the boot, the return
and the one tilt).

Usage: bench/run.py [--runs N] [--skip-build] [--only usb|standin] [--libusb-build DIR]
                    [--usb-runs N] [--boot-runs N] [--objects]

--only standin: the stand-in's instructions and wall time against the C
limit alone, without the long runs; --only usb: the emulated bus alone.
The emulated bus needs Debian's umockdev, gir1.2-umockdev-1.0, python3-gi
and valgrind; the script runs that part under umockdev-wrapper itself.
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import callgrind

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
BIN = os.path.join(BUILD, "bin")
# The program, the C limit and the naive C++ version, in the table's order.
PROGRAMS = ["sensor-tilt", "sensor-tilt-limit", "sensor-tilt-naive"]
GIB = 1 << 30
ENVIRONMENT = {"PATH": "/usr/bin:/bin"}

LIBUSB_BUILD = os.path.join(ROOT, "build", "bench-libusb")
USB_PROGRAMS = ["sensor-tilt", "sensor-tilt-usb-limit"]
# The sensors on the emulated bus: (model, the table's name for the run).
USB_RUNS = [("1414", "1414"), ("1473", "1473 (firmware running)")]
DIALOGUE = b"Please enter the tilt angle: Working...\nDone.\n"
USB_GOAL = 1.10
# The motor's limits (the record: the sensor's name, its folder, the lock, the read and the write) and the
# 1414's wait for its motor to stop, each with all it calls.
LIMITS_FUNCTIONS = ["LimitedChange::open_folder*", "sensor_identity*", "LimitedChange::judge*", "LimitedChange::counted*",
                    "await_stopped_motor*"]
LIMITS_SHARE_GOAL = 0.05
# From the returning audio device's arrival on the bus to the tilt command.
RETURN_TO_TILT_GOAL_MS = 50
STANDIN_GOALS = {"instructions": 1.10, "wall": 1.05}
# Debian's python3-gi is built for Debian's own Python, whatever python3 the PATH finds.
SYSTEM_PYTHON = "/usr/bin/python3"


def build():
    for command in (["cmake", "--preset", "bench"], ["cmake", "--build", "--preset", "bench"]):
        subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def build_libusb(folder):
    # Not a preset: the libusb build with the baselines beside it, in a
    # folder of the bench's own.
    for command in (["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                     "-DSENSOR_TILT_RUNTIME=libusb", "-DSENSOR_TILT_BENCH=ON"],
                    ["cmake", "--build", folder]):
        subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def program(name):
    return os.path.join(BIN, name)


def instructions(path, reply):
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path],
                            stdin=open(reply, "rb"), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=ENVIRONMENT, check=True)
    return int(re.search(rb"Collected : (\d+)", result.stderr).group(1))


def one_run_seconds(path, reply_fd):
    os.lseek(reply_fd, 0, os.SEEK_SET)
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        pid = os.posix_spawn(path, [path], ENVIRONMENT,
                             file_actions=[(os.POSIX_SPAWN_DUP2, reply_fd, 0), (os.POSIX_SPAWN_DUP2, sink.fileno(), 1)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed" % path)
    return elapsed


def median_wall_seconds(paths, reply, runs):
    """Runs the programs in turn, rotating which goes first, so that none gains from the order."""
    times = {path: [] for path in paths}
    reply_fd = os.open(reply, os.O_RDONLY)
    try:
        for round_number in range(runs):
            shift = round_number % len(paths)
            for path in paths[shift:] + paths[:shift]:
                times[path].append(one_run_seconds(path, reply_fd))
    finally:
        os.close(reply_fd)
    return {path: statistics.median(values) for path, values in times.items()}


def peak_kib_and_seconds(path, reply):
    meter = tempfile.NamedTemporaryFile(delete=False)
    meter.close()
    with open(reply, "rb") as stdin, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        subprocess.run([program("peak_rss"), meter.name, path], stdin=stdin, stdout=sink, env=ENVIRONMENT,
                       check=True)
        elapsed = time.perf_counter() - start
    with open(meter.name) as f:
        peak = int(f.read())
    os.unlink(meter.name)
    return peak, elapsed


def make_input(path, head, body, tail, size):
    if os.path.exists(path) and os.path.getsize(path) == len(head) + size + len(tail):
        return path
    chunk = body * ((1 << 20) // len(body))
    with open(path, "wb") as f:
        f.write(head)
        written = 0
        while written < size:
            piece = chunk[: size - written]
            f.write(piece)
            written += len(piece)
        f.write(tail)
    return path


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d cores, Linux %s, %s" % (model, os.cpu_count(), platform.release(),
                                            subprocess.run(["g++", "--version"], capture_output=True,
                                                           text=True).stdout.splitlines()[0])


def ratio(value, base):
    return "%.3g×" % (value / base)


def goal_ratio(value, base):
    # One decimal more than the goals' own precision, so that a ratio rounded onto its goal shows which side
    # of it lies.
    return "%.3f×" % (value / base)


def verdict(value, base, goal):
    return "≤ %.2f×: %s" % (goal, "met" if value <= goal * base else "missed")


# The emulated bus. This part runs under umockdev-wrapper, in Debian's Python.

def load_tests_modules():
    """The tests' bus and case table, as they are, with no copy: (usb_bus, usb_cases)."""
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    import usb_bus
    import usb_cases
    return usb_bus, usb_cases


def run_on_bus(usb_bus, model, path, out_file, scratch, collect=()):
    """One whole run under callgrind with the sensor alone on a fresh bus, whose 1414 motor reports stopped
    at once, and a fresh record of the motor's limits (a sensor of a serial of its own, whose record in this
    user's home is removed after it; else a run would be refused for the one before it); its callgrind
    file. collect: the functions whose instructions alone are counted, all they call included (all of the
    run's where empty)."""
    from case_report import OwnRecord
    record = OwnRecord()
    # The 1414's motor with a serial of its own, so that each run's record is its own (a real one is not
    # known to have one, and would be named by its port).
    bus = usb_bus.SensorBus(usb_bus.model_parts(model, True), program=path, serial=record.serial, motor_serial=True)
    log = out_file + ".log"
    # The testbed sets UMOCKDEV_DIR with g_setenv, which os.environ does not
    # see; the preload library must reach the program through valgrind.
    env = dict(ENVIRONMENT, HOME=scratch, UMOCKDEV_DIR=bus.root(), LD_PRELOAD=os.environ["LD_PRELOAD"])
    try:
        result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file,
                                 "--log-file=" + log] + ["--toggle-collect=" + name for name in collect] + [path],
                                input=b"10\n", capture_output=True, env=env, cwd=scratch, timeout=120)
    finally:
        bus.close()
        record.remove()
    commands = bus.commands()
    wanted = [usb_bus.motor_command(10) if model == "1414" else usb_bus.audio_command(10)]
    problems = [what for what, bad in [
        ("exit status %d" % result.returncode, result.returncode != 0),
        ("stdout %r" % result.stdout, result.stdout != DIALOGUE),
        ("stderr %r" % result.stderr, result.stderr != b""),
        ("the bus took %r, not %r" % (commands, wanted), commands != wanted),
    ] if bad]
    valgrind_said = ""
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            valgrind_said = f.read()
        os.unlink(log)
    if problems:
        raise RuntimeError("%s on a %s: %s\n%s" % (path, model, "; ".join(problems), valgrind_said))
    return out_file


def emulated_bus_figures(folder, runs):
    """Every run's instructions and its objects' own, printed as JSON for the parent."""
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        raise RuntimeError("the emulated bus needs umockdev-wrapper around this process")
    usb_bus, _ = load_tests_modules()
    results = os.path.join(folder, "bench-callgrind")
    shutil.rmtree(results, ignore_errors=True)
    os.makedirs(results)
    figures = {}
    with tempfile.TemporaryDirectory(prefix="sensor-tilt-bench-") as scratch:
        for model, _ in USB_RUNS:
            counts = {name: [] for name in USB_PROGRAMS}
            for round_number in range(runs):
                shift = round_number % len(USB_PROGRAMS)
                for name in USB_PROGRAMS[shift:] + USB_PROGRAMS[:shift]:
                    out = os.path.join(results, "%s-%s-%d.out" % (model, name, round_number))
                    total, own = callgrind.read(run_on_bus(usb_bus, model, os.path.join(folder, "bin", name),
                                                           out, scratch))
                    counts[name].append({"file": out, "total": total,
                                         "objects": {callgrind.short_name(k): v for k, v in own.items()}})
            # What the motor's limits and the 1414's wait for its motor cost, in sensor-tilt's run.
            counts["limits"] = []
            for round_number in range(runs):
                out = os.path.join(results, "%s-limits-%d.out" % (model, round_number))
                total, _ = callgrind.read(run_on_bus(usb_bus, model, os.path.join(folder, "bin", USB_PROGRAMS[0]),
                                                     out, scratch, collect=LIMITS_FUNCTIONS))
                counts["limits"].append({"file": out, "total": total, "objects": {}})
            figures[model] = counts
    # The median run's file stays, for callgrind_annotate.
    for counts in figures.values():
        for measured in counts.values():
            for run in measured:
                if run is not median_run(measured):
                    os.unlink(run["file"])
    return figures


def boot_state_run(usb_bus, usb_cases, path, scratch, callgrind_file=None):
    """One whole run on a 1473 in its boot state, with the tests' made-up image to upload, checked as a
    case is; the bus's timeline. Under callgrind, callgrind_file gets the instructions of the upload alone
    (upload_firmware and what it calls)."""
    firmware = os.path.join(scratch, "firmware")
    os.makedirs(firmware, mode=0o755, exist_ok=True)
    with open(os.path.join(firmware, "audios.bin"), "wb") as f:
        f.write(usb_cases.IMAGE)
    from case_report import OwnRecord
    record = OwnRecord()
    bus = usb_bus.SensorBus(usb_bus.model_parts("1473", False), program=path, serial=record.serial)
    env = dict(ENVIRONMENT, HOME=scratch, UMOCKDEV_DIR=bus.root(), LD_PRELOAD=os.environ["LD_PRELOAD"],
               LIBFREENECT_FIRMWARE_PATH=firmware)
    command = [path]
    if callgrind_file:
        command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + callgrind_file,
                   "--log-file=" + callgrind_file + ".log", "--toggle-collect=upload_firmware*"] + command
    try:
        result = subprocess.run(command, input=b"10\n", capture_output=True, env=env, cwd=scratch, timeout=120)
    finally:
        bus.close()
        record.remove()
    timeline = bus.timeline()
    wanted = usb_cases.uploaded_and_back("1473") + [usb_bus.audio_command(10, "audio (back)")]
    commands = [entry for _, entry in timeline]
    problems = [what for what, bad in [
        ("exit status %d" % result.returncode, result.returncode != 0),
        ("stdout %r" % result.stdout, result.stdout != DIALOGUE),
        ("stderr %r" % result.stderr, result.stderr != b""),
        ("the bus took %r, not %r" % (commands, wanted), commands != wanted),
        ("pages not the image's", bus.uploaded() != usb_cases.image_pages(usb_cases.IMAGE)),
    ] if bad]
    if callgrind_file and os.path.exists(callgrind_file + ".log"):
        os.unlink(callgrind_file + ".log")
    if problems:
        raise RuntimeError("%s on a 1473 in boot state: %s" % (path, "; ".join(problems)))
    return timeline


# The upload's instructions are exact but for libusb's and libudev's threads: a few runs under callgrind
# are enough, whatever --boot-runs asks of the plain runs timed.
UPLOAD_CALLGRIND_RUNS = 3


def boot_state_figures(folder, runs):
    """The upload's instructions (callgrind, the median of a few runs), and from runs plain runs its time on the
    bus (the first page's command to the boot command) and the returning device's arrival to the tilt."""
    usb_bus, usb_cases = load_tests_modules()
    program = os.path.join(folder, "bin", "sensor-tilt")
    results = os.path.join(folder, "bench-callgrind")
    os.makedirs(results, exist_ok=True)
    figures = {"upload instructions": [], "upload ms": [], "return to tilt ms": []}
    with tempfile.TemporaryDirectory(prefix="sensor-tilt-bench-") as scratch:
        os.chmod(scratch, 0o755)
        for round_number in range(UPLOAD_CALLGRIND_RUNS):
            out = os.path.join(results, "1473-boot-state-upload-%d.out" % round_number)
            boot_state_run(usb_bus, usb_cases, program, scratch, callgrind_file=out)
            figures["upload instructions"].append(callgrind.read(out)[0])
            os.unlink(out)
        for _ in range(runs):
            timeline = boot_state_run(usb_bus, usb_cases, program, scratch)
            at = {entry[:2]: moment for moment, entry in timeline}
            first_page = min(moment for moment, entry in timeline if entry[1] == "write page")
            boot = next(moment for moment, entry in timeline if entry[1] == "boot")
            arrival = at[("audio (back)", "joins the bus")]
            tilt = at[("audio (back)", "bulk")]
            figures["upload ms"].append((boot - first_page) * 1e3)
            figures["return to tilt ms"].append((tilt - arrival) * 1e3)
    figures["image bytes"] = len(usb_cases.IMAGE)
    figures["pages"] = len(usb_cases.image_pages(usb_cases.IMAGE))
    return figures


def usb_figures(folder, runs, boot_runs):
    """The emulated bus's figures, from this script run again under umockdev-wrapper."""
    wrapper = shutil.which("umockdev-wrapper")
    missing = [what for what, there in [("umockdev-wrapper (Debian: umockdev)", wrapper),
                                        ("valgrind", shutil.which("valgrind")),
                                        (SYSTEM_PYTHON, os.path.exists(SYSTEM_PYTHON))] if not there]
    if missing:
        raise RuntimeError("the emulated bus needs %s" % ", ".join(missing))
    result = subprocess.run([wrapper, SYSTEM_PYTHON, os.path.abspath(__file__), "--emulated-bus-figures",
                             "--libusb-build", folder, "--usb-runs", str(runs), "--boot-runs", str(boot_runs)],
                            stdout=subprocess.PIPE, check=True)
    return json.loads(result.stdout)


def median_run(measured):
    """The run whose count is the median (the lower middle one of an even number)."""
    ordered = sorted(measured, key=lambda run: run["total"])
    return ordered[(len(ordered) - 1) // 2]


def standin_figures(runs):
    reply = ten_reply()
    paths = [program(PROGRAMS[0]), program(PROGRAMS[1])]
    counted = {path: instructions(path, reply) for path in paths}
    return counted, median_wall_seconds(paths, reply, runs)


def ten_reply():
    scratch = os.path.join(BUILD, "bench-inputs")
    os.makedirs(scratch, exist_ok=True)
    reply = os.path.join(scratch, "ten")
    with open(reply, "wb") as f:
        f.write(b"10\n")
    return reply


def print_paths_table(usb, standin, runs, wall_runs):
    print("| run | sensor-tilt | minimal libusb program | ratio | goal |")
    print("|---|---|---|---|---|")
    if usb is not None:
        for model, name in USB_RUNS:
            ours, least = (median_run(usb[model][program_name])["total"] for program_name in USB_PROGRAMS)
            print("| %s, instructions (median of %d) | %d | %d | %s | %s |" % (
                name, runs, ours, least, goal_ratio(ours, least), verdict(ours, least, USB_GOAL)))
    if standin is not None:
        counted, wall = standin
        ours, limit = program(PROGRAMS[0]), program(PROGRAMS[1])
        print("| stand-in build, instructions | %d | C limit: %d | %s | %s |" % (
            counted[ours], counted[limit], goal_ratio(counted[ours], counted[limit]),
            verdict(counted[ours], counted[limit], STANDIN_GOALS["instructions"])))
        print("| stand-in build, wall time (median of %d) | %.0f µs | C limit: %.0f µs | %s | %s |" % (
            wall_runs, wall[ours] * 1e6, wall[limit] * 1e6, goal_ratio(wall[ours], wall[limit]),
            verdict(wall[ours], wall[limit], STANDIN_GOALS["wall"])))
    if usb is not None:
        spread = ", ".join("%s %s %d to %d" % (model, program_name, min(r["total"] for r in measured),
                                               max(r["total"] for r in measured))
                           for model, _ in USB_RUNS for program_name, measured in usb[model].items())
        print("\nOn the emulated bus a count varies a little from run to run, with the timing of libusb's"
              " and libudev's threads: %s." % spread)


def print_limits(usb, runs):
    """What the motor's limits, and the 1414's wait for its motor, add to a run."""
    print("\n| run | the motor's limits and the wait for the motor: instructions (median of %d) | share of the "
          "run | goal |" % runs)
    print("|---|---|---|---|")
    for model, name in USB_RUNS:
        limits = median_run(usb[model]["limits"])["total"]
        whole = median_run(usb[model][USB_PROGRAMS[0]])["total"]
        what = "the record and the state read" if model == "1414" else "the record"
        print("| %s, %s | %d | %.2f %% | < %d %%: %s |" % (name, what, limits, 100.0 * limits / whole,
                                                        LIMITS_SHARE_GOAL * 100,
                                                        "met" if limits < LIMITS_SHARE_GOAL * whole else "missed"))


def print_boot_state(figures, runs):
    """The firmware upload to a 1473 in its boot state, and the tilt of the device that comes back."""
    upload, back = figures["upload ms"], figures["return to tilt ms"]
    print("\n| 1473 in boot state: the firmware upload (made-up image, %d bytes, %d pages) | figure | goal |"
          % (figures["image bytes"], figures["pages"]))
    print("|---|---|---|")
    print("| the upload's instructions (upload_firmware and what it calls; median of %d) | %d | — |"
          % (len(figures["upload instructions"]), statistics.median(figures["upload instructions"])))
    print("| the upload's time on the bus, first page command to boot command (median of %d; the longest) |"
          " %.1f ms (%.1f ms) | — |" % (runs, statistics.median(upload), max(upload)))
    print("| the returning device's arrival on the bus to the tilt command (median of %d; the longest) |"
          " %.1f ms (%.1f ms) | ≤ %d ms: %s |" % (runs, statistics.median(back), max(back), RETURN_TO_TILT_GOAL_MS,
                                                "met" if max(back) <= RETURN_TO_TILT_GOAL_MS else "missed"))


def print_objects(usb):
    """Where each median run's instructions went, by the objects' own counts."""
    for model, name in USB_RUNS:
        ours, least = (median_run(usb[model][program_name]) for program_name in USB_PROGRAMS)
        print("\n%s: instructions by object (own counts; callgrind files %s and %s)\n" % (
            name, os.path.relpath(ours["file"], ROOT), os.path.relpath(least["file"], ROOT)))
        print("| object | sensor-tilt | minimal libusb program | difference |")
        print("|---|---|---|---|")
        # The two programs count as one row, so that the libraries line up.
        rows = {}
        for column, run in enumerate((ours, least)):
            for object_name, count in run["objects"].items():
                key = "the program" if object_name in USB_PROGRAMS else object_name
                rows.setdefault(key, [0, 0])[column] += count
        for key, (a, b) in sorted(rows.items(), key=lambda item: -max(item[1])):
            print("| %s | %d | %d | %+d |" % (key, a, b, a - b))
        print("| total | %d | %d | %+d |" % (ours["total"], least["total"], ours["total"] - least["total"]))


def full_standin_table(options):
    reply = ten_reply()
    scratch = os.path.dirname(reply)
    paths = [program(binary) for binary in PROGRAMS]

    counted = {path: instructions(path, reply) for path in paths}
    wall = median_wall_seconds(paths, reply, options.runs)
    peaks = {path: statistics.median(peak_kib_and_seconds(path, reply)[0] for _ in range(21)) for path in paths}

    digits = make_input(os.path.join(scratch, "digits"), b"3.", b"1415926535", b"\n", GIB)
    blanks = make_input(os.path.join(scratch, "blanks"), b"", b" ", b"5\n", GIB)
    reader_paths = [paths[0], paths[2]]
    long_runs = {(path, name): peak_kib_and_seconds(path, data)
                 for name, data in (("digits", digits), ("blanks", blanks)) for path in reader_paths}

    limit = paths[1]
    print("| figure | sensor-tilt | C limit | naive C++ | sensor-tilt / limit | sensor-tilt / naive |")
    print("|---|---|---|---|---|---|")
    print("| instructions, one run | %d | %d | %d | %s | %s |" % (
        counted[paths[0]], counted[limit], counted[paths[2]],
        ratio(counted[paths[0]], counted[limit]), ratio(counted[paths[0]], counted[paths[2]])))
    print("| wall time, median of %d runs | %.0f µs | %.0f µs | %.0f µs | %s | %s |" % (
        options.runs, wall[paths[0]] * 1e6, wall[limit] * 1e6, wall[paths[2]] * 1e6,
        ratio(wall[paths[0]], wall[limit]), ratio(wall[paths[0]], wall[paths[2]])))
    print("| peak RSS, one run (median of 21) | %d KiB | %d KiB | %d KiB | %s | %s |" % (
        peaks[paths[0]], peaks[limit], peaks[paths[2]],
        ratio(peaks[paths[0]], peaks[limit]), ratio(peaks[paths[0]], peaks[paths[2]])))
    for name in ("digits", "blanks"):
        ours, naive = long_runs[(paths[0], name)], long_runs[(paths[2], name)]
        print("| 1 GiB of %s: throughput | %.0f MiB/s | — | %.0f MiB/s | — | %.2f× faster |" % (
            name, 1024 / ours[1], 1024 / naive[1], naive[1] / ours[1]))
        print("| 1 GiB of %s: peak RSS | %d KiB | — | %d KiB | — | %s |" % (
            name, ours[0], naive[0], ratio(ours[0], naive[0])))
    print("\nThe C limit reads one line of at most 255 bytes with fgets and strtof, so it has no figure"
          " on the long inputs.\n")
    return {path: counted[path] for path in paths[:2]}, {path: wall[path] for path in paths[:2]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=400, help="runs of each program for the wall time")
    parser.add_argument("--skip-build", action="store_true")
    parser.add_argument("--only", choices=["usb", "standin"],
                        help="print only the rows of the emulated bus, or only the stand-in's against the C limit")
    parser.add_argument("--libusb-build", default=LIBUSB_BUILD,
                        help="the libusb build with the baselines, configured and built here unless --skip-build")
    parser.add_argument("--usb-runs", type=int, default=3, help="runs of each program on each sensor")
    parser.add_argument("--boot-runs", type=int, default=11,
                        help="plain runs on a 1473 in boot state, for the upload's and the return's times")
    parser.add_argument("--objects", action="store_true",
                        help="also print where the emulated bus runs' instructions go, object by object")
    parser.add_argument("--emulated-bus-figures", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    folder = os.path.abspath(options.libusb_build)
    if options.emulated_bus_figures:
        json.dump({"runs": emulated_bus_figures(folder, options.usb_runs),
                   "boot state": boot_state_figures(folder, options.boot_runs)}, sys.stdout)
        return 0

    with_standin, with_usb = options.only != "usb", options.only != "standin"
    if not options.skip_build:
        if with_standin:
            build()
        if with_usb:
            build_libusb(folder)

    print("Machine: %s\n" % machine())
    standin = None
    if options.only is None:
        standin = full_standin_table(options)
    elif with_standin:
        standin = standin_figures(options.runs)
    measured = usb_figures(folder, options.usb_runs, options.boot_runs) if with_usb else None
    usb = measured["runs"] if measured else None
    print_paths_table(usb, standin, options.usb_runs, options.runs)
    if usb is not None:
        print_limits(usb, options.usb_runs)
    if measured:
        print_boot_state(measured["boot state"], options.boot_runs)
    if options.objects and usb is not None:
        print_objects(usb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
