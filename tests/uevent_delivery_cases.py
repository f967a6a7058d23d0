#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The uevent delivery library (uevent_delivery.cpp) against each way a
uevent can find a program's event socket gone or full while umockdev sends
it: the driver that sends it lives on, and the library counts the message
as delivered to no one.

Usage: umockdev-wrapper /usr/bin/python3 uevent_delivery_cases.py --library PATH

Each case sends uevents from a driver process of its own, the library
preloaded, until the library has seen the case's event once (at most
TRYING seconds): a race is hit within milliseconds here. Without the
library umockdev aborts that driver.
"""

import argparse
import ctypes
import os
import socket
import subprocess
import sys
import threading
import time

from case_report import Tally

TRYING = 10.0
DRIVER_LIMIT = 30.0


def closes_after_connect(folder, stop):
    """Programs that come and go, each with a socket of its own: one may close it between umockdev's
    connect and its message."""
    number = 0
    while not stop.is_set():
        number += 1
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as program:
            program.bind(os.path.join(folder, "event%d" % (1000 + number)))
            time.sleep(0.0005)


def never_reads(folder, stop):
    """A program that never reads its events: its queue fills."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as program:
        program.bind(os.path.join(folder, "event999"))
        stop.wait()


def replaces_a_stale_name(folder, stop):
    """Programs that start where one with the same socket name ended, as umockdev's preload library
    does: the stale socket removed, then a new one bound, so a name umockdev listed may be gone when it
    connects."""
    path = os.path.join(folder, "event998")
    while not stop.is_set():
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as program:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            program.bind(path)


CASES = {
    "a socket closed between the connect and the message": (closes_after_connect, "closed"),
    "a socket whose queue is full": (never_reads, "full"),
    "a socket name gone between the listing and the connect": (replaces_a_stale_name, "gone"),
}


def drive(library, name):
    """In the driver process: sends uevents with the case's programs at work until the library has
    dropped one for the case's reason; exit status 0 when it has."""
    import usb_bus
    counter = getattr(ctypes.CDLL(library), "uevent_delivery_dropped_for_" + CASES[name][1])
    counter.restype = ctypes.c_uint
    bus = usb_bus.SensorBus(usb_bus.model_parts("1414"))
    stop = threading.Event()
    programs = threading.Thread(target=CASES[name][0], args=(bus.root(), stop), daemon=True)
    programs.start()
    sent = 0
    deadline = time.monotonic() + TRYING
    try:
        while counter() == 0 and time.monotonic() < deadline:
            bus.testbed.uevent(bus.devices[0].syspath(), "change")
            sent += 1
    finally:
        stop.set()
        programs.join()
        bus.close()
    print("%d uevents sent, %d delivered to no one" % (sent, counter()))
    return 0 if counter() > 0 else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--drive", help=argparse.SUPPRESS)
    options = parser.parse_args()
    library = os.path.abspath(options.library)
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        print("run this under umockdev-wrapper, which the emulated bus needs")
        return 1
    if options.drive:
        return drive(library, options.drive)
    tally = Tally()
    # Ahead of umockdev's preload library, whose connect goes straight to the C library's.
    env = dict(os.environ, LD_PRELOAD=library + ":" + os.environ["LD_PRELOAD"])
    for name in CASES:
        command = [sys.executable, os.path.abspath(__file__), "--library", library, "--drive", name]
        try:
            driver = subprocess.run(command, capture_output=True, env=env, timeout=DRIVER_LIMIT)
            ended = driver.returncode
            output = (driver.stdout + driver.stderr).decode(errors="replace").strip()
        except subprocess.TimeoutExpired as expired:
            ended = "still running after %.0f s" % DRIVER_LIMIT
            output = ((expired.stdout or b"") + (expired.stderr or b"")).decode(errors="replace").strip()
        lived = "lived, a uevent delivered to no one"
        tally.compare("the driver lives through %s" % name,
                      [("driver", lived, lived if ended == 0 else "%s: %s" % (ended, output))])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
