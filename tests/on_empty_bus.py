#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a command with an emulated USB bus that holds no device, so that a
program started by it finds no sensor there and never reaches the machine's
own USB devices (a sensor plugged in is never moved by a test).

Usage: umockdev-wrapper /usr/bin/python3 on_empty_bus.py COMMAND...
       on_empty_bus.py --missing WHAT COMMAND...
       on_empty_bus.py --unreachable REASON COMMAND...

Where umockdev is missing the command is not run at all: the test is
skipped with the reason (exit status 77), and in CI, which must run every
test, it fails. So too where the bus cannot reach the program (a cross
build's, under qemu, without umockdev's preload library of its
architecture): --unreachable says why.
"""

import os
import subprocess
import sys

from case_report import skip


def main(arguments):
    if arguments[:1] == ["--missing"]:
        return skip("%s is missing (Debian: umockdev gir1.2-umockdev-1.0 python3-gi)" % arguments[1])
    if arguments[:1] == ["--unreachable"]:
        return skip("the emulated bus cannot reach the program: %s" % arguments[1])
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        return skip("not run under umockdev-wrapper")
    try:
        import usb_bus
    except (ImportError, ValueError) as error:
        return skip("umockdev's Python bindings cannot be loaded: %s" % error)
    bus = usb_bus.SensorBus([])
    try:
        return subprocess.run(arguments, env=dict(os.environ, UMOCKDEV_DIR=bus.root())).returncode
    finally:
        bus.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
