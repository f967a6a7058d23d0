#!/usr/bin/env python3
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
           " freenect build instead (cmake --preset freenect && cmake --build --preset freenect &&"
           " cmake --install build/freenect)")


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
    problems = []
    if result.returncode == 0:
        problems.append("the install succeeded")
    if MESSAGE not in [line.strip() for line in result.stderr.splitlines()]:
        problems.append("the install did not say, on a line of its own: %s\n  it said: %s" % (MESSAGE, result.stderr))
    if left:
        problems.append("the install left %s" % left)
    return verdict(problems)


if __name__ == "__main__":
    sys.exit(main())
