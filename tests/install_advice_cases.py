#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The advice tests/run-all.sh gives for a configuration it skips is a
command that works when copied as it stands, by root or by another user:
packages of another architecture come after the step that makes apt know
them."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from case_report import Tally

# name, packages, the advice as a user who is not root types it (root's has no sudo).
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

NOBODY = 65534


def users(script):
    """(who, how to start the script as them, whether they are root): whoever runs the test, and, where
    that is root, also a user who is not, from a copy of the script that user may read (the checkout
    may lie in a folder only root enters)."""
    if os.geteuid() != 0:
        return [("this user", ["sh", script], False)], None
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "install_advice.sh")
    shutil.copy(script, copy)
    os.chmod(copy, 0o644)
    as_nobody = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "sh", copy]
    return [("root", ["sh", script], True), ("a user who is not root", as_nobody, False)], folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    options = parser.parse_args()
    tally = Tally()
    runs, scratch = users(options.script)
    try:
        for who, command, root in runs:
            for name, packages, wanted in CASES:
                if root:
                    wanted = wanted.replace("sudo ", "")
                run = subprocess.run(command + packages, capture_output=True, text=True, timeout=30)
                tally.compare("%s, as %s" % (name, who), [("stdout", wanted + "\n", run.stdout),
                                                          ("stderr", "", run.stderr), ("exit", 0, run.returncode)])
    finally:
        if scratch:
            shutil.rmtree(scratch)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
