#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tests/run-all.sh runs every configuration it can, and a failing one stops
none of the others: a copy of the script runs with a cmake of the test's
own in the way, which says which workflow it was asked for and fails the
ones a case names; the script must have asked for every workflow it runs
where none fails, name each that failed at its end, and end with a status
that is not 0 where one did."""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

from case_report import Tally

FAKE_CMAKE = """#!/bin/sh
# cmake --workflow --preset NAME: noted, and failed where the case says so.
echo "$3" >> "$RUN_ALL_ASKED"
case " $RUN_ALL_FAILING " in *" $3 "*) exit 1 ;; esac
exit 0
"""


def run(script, folder, failing):
    """The workflows the script asked for, what it printed, and its status."""
    asked = os.path.join(folder, "asked")
    open(asked, "w").close()
    env = {key: value for key, value in os.environ.items() if key != "CI"}
    env.update(PATH=os.path.join(folder, "bin") + os.pathsep + env.get("PATH", ""), RUN_ALL_ASKED=asked,
               RUN_ALL_FAILING=" ".join(failing))
    done = subprocess.run(["bash", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(asked) as f:
        return f.read().split(), done.stdout.decode(errors="replace"), done.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the top of the source tree")
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="sensor-tilt-run-all-")
    try:
        # The copy sits in a tree of its own, whose tests/install_advice.sh is the real one.
        os.makedirs(os.path.join(folder, "tree", "tests"))
        os.makedirs(os.path.join(folder, "bin"))
        for name in ("run-all.sh", "install_advice.sh"):
            shutil.copy2(os.path.join(options.source, "tests", name), os.path.join(folder, "tree", "tests"))
        cmake = os.path.join(folder, "bin", "cmake")
        with open(cmake, "w") as f:
            f.write(FAKE_CMAKE)
        os.chmod(cmake, stat.S_IRWXU)
        script = os.path.join(folder, "tree", "tests", "run-all.sh")
        everything, _, status = run(script, folder, [])
        tally = Tally()
        tally.compare("with nothing failing, it runs the configurations it can and ends with 0", [
            ("status", 0, status),
            ("default first", True, everything[:2] == ["default", "sanitize"])])
        for failing in (everything[:1], everything[:2], everything[-1:]):
            asked, output, status = run(script, folder, failing)
            named = re.findall(r"^== failed: (.*)$", output, re.M)
            tally.compare("with %s failing, it still runs every other, names the failures, and fails" %
                          " and ".join(failing), [
                              ("asked", everything, asked),
                              ("named", [" ".join(failing)], named),
                              ("status", 1, status)])
        return tally.finish()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
