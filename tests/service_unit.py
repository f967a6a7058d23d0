#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The firmware upload's systemd unit, checked by systemd's own tools with
no systemd running (systemd is not the first process here, so no test
starts the service): systemd-analyze verify finds nothing to say of an
instance, systemd-analyze security rates its exposure 2.0 or lower, and
the unit bounds its start.

Usage: service_unit.py --unit sensor-tilt-firmware@.service --program sensor-tilt-firmware
                       [--page docs/sensor-tilt-firmware.1] [--root /]

Without --root, a folder of the test's own is laid out as the package
installs the unit and the program, with systemd's targets beside them;
with --root / (the installed package, autopkgtest) the system's own files
are checked.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from case_report import Tally, skip

INSTANCE = "sensor-tilt-firmware@1-1.3.service"
EXPOSURE_LIMIT = 2.0  # "OK" or better, as systemd-analyze rates it
UNIT_FOLDER = "lib/systemd/system"
# A oneshot unit has no start timeout unless it sets one: the tool's own 10.5 s, and the kernel's
# bounds on a clear halt (5 s) and a reset (about a minute), with room to spare.
START_TIMEOUT = "TimeoutStartSec=2min"
TARGETS = "/usr/lib/systemd/system"


def lay_out(scratch, unit, program, page):
    os.makedirs(os.path.join(scratch, UNIT_FOLDER))
    shutil.copy(unit, os.path.join(scratch, UNIT_FOLDER))
    os.makedirs(os.path.join(scratch, "usr", "bin"))
    shutil.copy(program, os.path.join(scratch, "usr", "bin", "sensor-tilt-firmware"))
    os.makedirs(os.path.join(scratch, TARGETS.lstrip("/")), exist_ok=True)
    for target in glob.glob(os.path.join(TARGETS, "*.target")):
        shutil.copy(target, os.path.join(scratch, TARGETS.lstrip("/")))
    if page:
        os.makedirs(os.path.join(scratch, "usr", "share", "man", "man1"))
        shutil.copy(page, os.path.join(scratch, "usr", "share", "man", "man1"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unit")
    parser.add_argument("--program")
    parser.add_argument("--page")
    parser.add_argument("--root")
    options = parser.parse_args()
    if not shutil.which("systemd-analyze"):
        return skip("systemd-analyze is not at hand (Debian: systemd)")
    tally = Tally()
    with tempfile.TemporaryDirectory() as scratch:
        root = options.root
        if root is None:
            root = scratch
            lay_out(scratch, options.unit, options.program, options.page)
        # The manual page the unit names is the package's; in a laid-out folder, man would look in the
        # machine's own pages, which hold none of it.
        man = ["--man=no"] if options.root is None else []
        verify = subprocess.run(["systemd-analyze", "verify"] + man + ["--root=" + root, INSTANCE],
                                capture_output=True, text=True, timeout=120)
        tally.compare("systemd-analyze verify finds nothing to say of %s" % INSTANCE, [
            ("status", 0, verify.returncode), ("output", "", verify.stdout + verify.stderr)])
        with open(os.path.join(root, UNIT_FOLDER, "sensor-tilt-firmware@.service"), encoding="utf-8") as f:
            lines = [line.strip() for line in f]
        service = lines[lines.index("[Service]") + 1:] if "[Service]" in lines else []
        tally.compare("the unit bounds its start", [
            ("start timeout", [START_TIMEOUT], [line for line in service if line.startswith("TimeoutStartSec=")])])
        security = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--root=" + root, INSTANCE],
                                  capture_output=True, text=True, timeout=120)
        rated = re.search(r"Overall exposure level for %s: ([0-9.]+) (\w+)" % re.escape(INSTANCE),
                          security.stdout)
        level = float(rated.group(1)) if rated else None
        tally.compare("systemd-analyze security rates %s at %.1f or lower" % (INSTANCE, EXPOSURE_LIMIT), [
            ("status", 0, security.returncode),
            ("level", "at most %.1f" % EXPOSURE_LIMIT,
             "at most %.1f" % EXPOSURE_LIMIT if level is not None and level <= EXPOSURE_LIMIT else
             (rated.group(0) if rated else security.stdout[-800:] + security.stderr[-800:]))])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
