#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The advice tests/run-all.sh gives for a configuration it skips is a
command that works when copied as it stands: packages of another
architecture come after the step that makes apt know them."""

import argparse
import subprocess
import sys

from case_report import Tally

CASES = [
    ("packages of this machine's architecture",
     ["clang", "libclang-rt-14-dev"],
     "sudo apt-get install clang libclang-rt-14-dev"),
    ("a package for i386",
     ["g++-mingw-w64-i686-posix", "wine32:i386"],
     "sudo dpkg --add-architecture i386 && sudo apt-get update && "
     "sudo apt-get install g++-mingw-w64-i686-posix wine32:i386"),
    ("two packages for arm64: the architecture once",
     ["g++-aarch64-linux-gnu", "libusb-1.0-0-dev:arm64", "libstdc++6:arm64"],
     "sudo dpkg --add-architecture arm64 && sudo apt-get update && "
     "sudo apt-get install g++-aarch64-linux-gnu libusb-1.0-0-dev:arm64 libstdc++6:arm64"),
    ("two architectures",
     ["libusb-1.0-0-dev:arm64", "wine32:i386"],
     "sudo dpkg --add-architecture arm64 && sudo dpkg --add-architecture i386 && sudo apt-get update && "
     "sudo apt-get install libusb-1.0-0-dev:arm64 wine32:i386"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    options = parser.parse_args()
    tally = Tally()
    for name, packages, wanted in CASES:
        run = subprocess.run(["sh", options.script] + packages, capture_output=True, text=True)
        tally.compare(name, [("stdout", wanted + "\n", run.stdout), ("stderr", "", run.stderr),
                             ("exit", 0, run.returncode)])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
