#!/usr/bin/env python3
"""Makes the Windows zip with CPack and checks that it holds exactly what a
user needs: the program and the README, and never the stand-in runtime."""

import argparse
import os
import subprocess
import sys
import zipfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--top", required=True, help="the folder the zip unpacks into")
    parser.add_argument("--program", required=True)
    options = parser.parse_args()

    if os.path.exists(options.zip):
        os.unlink(options.zip)
    subprocess.run(["cpack", "-G", "ZIP"], cwd=options.build, check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(options.zip) as archive:
        files = sorted(name for name in archive.namelist() if not name.endswith("/"))
    expected = sorted(options.top + "/" + name for name in [options.program, "README.md"])
    if files != expected:
        print("FAIL the zip holds %s, expected %s" % (files, expected))
        print("0 passed, 1 failed")
        return 1
    print("the zip holds %s" % files)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
