#!/usr/bin/env python3
"""Builds the bench preset and prints, as a Markdown table, how sensor-tilt
compares with the limit (a minimal C program) and the naive C++ version:

- instructions executed for a whole run (callgrind: exact and repeatable);
- the median wall time of many alternating runs;
- peak resident memory;
- throughput and peak memory on 1 GiB of digits and on 1 GiB of blanks.

Every run types "10" against the stand-in runtime, with nothing set.
Usage: bench/run.py [--runs N] [--skip-build]
"""

import argparse
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
BIN = os.path.join(BUILD, "bin")
# The program, the C limit and the naive C++ version, in the table's order.
PROGRAMS = ["sensor-tilt", "sensor-tilt-limit", "sensor-tilt-naive"]
GIB = 1 << 30
ENVIRONMENT = {"PATH": "/usr/bin:/bin"}


def build():
    for command in (["cmake", "--preset", "bench"], ["cmake", "--build", "--preset", "bench"]):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=400, help="runs of each program for the wall time")
    parser.add_argument("--skip-build", action="store_true")
    options = parser.parse_args()
    if not options.skip_build:
        build()

    scratch = os.path.join(BUILD, "bench-inputs")
    os.makedirs(scratch, exist_ok=True)
    reply = os.path.join(scratch, "ten")
    with open(reply, "wb") as f:
        f.write(b"10\n")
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
    print("Machine: %s\n" % machine())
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
          " on the long inputs.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
