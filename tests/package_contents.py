#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Makes the Windows zip with CPack and checks that it holds exactly what a
user needs: the program, the README and the licence, and never the stand-in
runtime. With --launcher, the program from the zip then runs one reply
against the stand-in put beside it, as on a PC where the runtime is
installed."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from case_report import Tally, dialogue, standin_calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--top", required=True, help="the folder the zip unpacks into")
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", help="runs a Windows program (Wine)")
    parser.add_argument("--standin", help="the stand-in Kinect10.dll, put beside the program for the run")
    options = parser.parse_args()

    if os.path.exists(options.zip):
        os.unlink(options.zip)
    subprocess.run(["cpack", "-G", "ZIP"], cwd=options.build, check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(options.zip) as archive:
        files = sorted(name for name in archive.namelist() if not name.endswith("/"))
    expected = sorted(options.top + "/" + name for name in [options.program, "README.md", "LICENSE"])
    tally = Tally()
    tally.compare("the zip holds the program, the README and the licence, and nothing else", [("files", expected, files)])
    if files == expected and options.launcher:
        tally.compare("the program from the zip tilts through the runtime beside it", run_from_zip(options))
    return tally.finish()


def run_from_zip(options):
    scratch = tempfile.mkdtemp(prefix="sensor-tilt-zip-")
    try:
        with zipfile.ZipFile(options.zip) as archive:
            archive.extractall(scratch)
        folder = os.path.join(scratch, options.top)
        shutil.copy2(options.standin, folder)
        trace = os.path.join(scratch, "trace")
        env = dict(os.environ, SENSOR_SIM_TRACE=trace)
        result = subprocess.run(options.launcher.split() + [os.path.join(folder, options.program)],
                                input=b"12.7\n", capture_output=True, env=env, timeout=60)
        calls = b""
        if os.path.exists(trace):
            with open(trace, "rb") as f:
                calls = f.read()
        return [
            ("stdout", dialogue("done", windows=True), result.stdout),
            ("exit", 0, result.returncode),
            ("trace", standin_calls(12), calls),
        ]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
