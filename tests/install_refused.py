#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Installs a build linked to the stand-in runtime, which must refuse: the
install stops with its one-line message and leaves nothing behind."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from case_report import verdict

MESSAGE = ("sensor-tilt: this build is linked to the stand-in runtime, which moves no sensor; install the"
           " libusb build instead (cmake --preset libusb && cmake --build --preset libusb &&"
           " cmake --install build/libusb)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    options = parser.parse_args()
    prefix = tempfile.mkdtemp(prefix="sensor-tilt-install-")
    try:
        result = subprocess.run([options.cmake, "--install", options.build, "--prefix", prefix],
                                capture_output=True, text=True)
        left = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                      for folder, _, names in os.walk(prefix) for name in names)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    said = MESSAGE if MESSAGE in [line.strip() for line in result.stderr.splitlines()] else result.stderr
    return verdict("the install of the stand-in build is refused, with its message on a line of its own", [
        ("exit", "not 0", "not 0" if result.returncode != 0 else 0),
        ("stderr", MESSAGE, said),
        ("left", [], left),
    ])


if __name__ == "__main__":
    sys.exit(main())
