#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tests/run-all.sh runs every configuration it can, and a failing one stops
none of the others: a copy of the script runs with a cmake of the test's
own in the way, which says which workflow it was asked for and fails the
ones a case names; the script must have asked for every workflow it runs
where none fails, name each that failed at its end, and end with a status
that is not 0 where one did. Its summary names what passed, what failed
and what was skipped, with the command that installs what each skipped one
needs: on a machine with none of the tools (a PATH of the test's own), the
packages of each configuration whose needs PATH alone decides, every one."""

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
# cmake --workflow --preset NAME: noted, and failed where the case says so,
# with a CTest log of tests that pass (one by its output), skip and fail.
echo "$3" >> "$RUN_ALL_ASKED"
case " $RUN_ALL_FAILING " in
*" $3 "*)
    mkdir -p "build/$3/Testing/Temporary"
    cat > "build/$3/Testing/Temporary/LastTest.log" <<'LOG'
1/4 Testing: usb.passes
Output:
----------------------------------------------------------
ok   passes
<end of output>
Test Passed.
2/4 Testing: wine.passes_by_its_output
Output:
----------------------------------------------------------
Done.
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Pass Reason:
Required regular expression found. Regex=[Done]
3/4 Testing: usb.skips
Output:
----------------------------------------------------------
skipped: it needs root
<end of output>
Test Passed.
4/4 Testing: usb.fails
Output:
----------------------------------------------------------
FAIL fails
  exit expected 0
           actual   2
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Failed.
LOG
    exit 1 ;;
esac
exit 0
"""


# The configurations, in the order the script runs them.
CONFIGURATIONS = ["default", "sanitize", "fuzz", "libusb", "libusb-sanitize", "libusb-arm64", "libusb-armhf",
                  "libusb-i386", "windows-x64", "windows-x86"]
# What the script advises for each configuration whose needs PATH alone decides, where PATH has none of
# them (as a user who is not root types it).
ADVICE = {
    "fuzz": "sudo apt-get install clang libclang-rt-14-dev",
    "libusb": "sudo apt-get install libusb-1.0-0-dev pkgconf dpkg-dev debhelper lintian devscripts appstream git "
              "man-db autopkgtest build-essential udev systemd umockdev gir1.2-umockdev-1.0 python3-gi",
    "libusb-sanitize": "sudo apt-get install libusb-1.0-0-dev pkgconf umockdev gir1.2-umockdev-1.0 python3-gi",
    "windows-x64": "sudo apt-get install g++-mingw-w64-x86-64-posix wine",
}
# The commands the script itself needs, which the bare PATH has.
SCRIPT_TOOLS = ("dirname", "nproc", "id")


def run(script, folder, failing, bare=False):
    """The workflows the script asked for, what it printed, and its status; bare: with a PATH of the fake
    cmake and the script's own tools alone."""
    asked = os.path.join(folder, "asked")
    open(asked, "w").close()
    env = {key: value for key, value in os.environ.items() if key != "CI"}
    path = os.path.join(folder, "bin") + ("" if bare else os.pathsep + env.get("PATH", ""))
    env.update(PATH=path, RUN_ALL_ASKED=asked, RUN_ALL_FAILING=" ".join(failing))
    done = subprocess.run([shutil.which("bash"), script], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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
        os.chmod(cmake, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        script = os.path.join(folder, "tree", "tests", "run-all.sh")
        everything, output, status = run(script, folder, [])
        skipped = [name for name in CONFIGURATIONS if name not in everything]
        tally = Tally()
        tally.compare("with nothing failing, it runs the configurations it can, says so, and ends with 0", [
            ("status", 0, status),
            ("default first", True, everything[:2] == ["default", "sanitize"]),
            ("passed", ["== passed: " + " ".join(everything)], re.findall(r"^== passed: .*$", output, re.M)),
            ("failed", [], re.findall(r"^== failed: .*$", output, re.M)),
            ("last", "configurations: %d passed, 0 failed, %d skipped" % (len(everything), len(skipped)),
             output.rstrip("\n").rsplit("\n", 1)[-1])])
        for tool in SCRIPT_TOOLS:
            os.symlink(shutil.which(tool), os.path.join(folder, "bin", tool))
        asked, output, status = run(script, folder, [], bare=True)
        summary = output[output.find("\n== summary"):].strip("\n").split("\n")
        sudo = "" if os.geteuid() == 0 else "sudo "
        tally.compare("on a machine with none of the tools it skips 8, names each with the command that installs "
                      "what it needs, and counts them", [
                          ("asked", ["default", "sanitize"], asked),
                          ("status", 0, status),
                          ("summary", [
                              "== summary: 2 of 10 configurations built and tested, 8 skipped (not tested)",
                              "== passed: default sanitize",
                              "== skipped: " + " ".join(CONFIGURATIONS[2:])], summary[:3]),
                          ("advice", ["   to test %s: %s" % (name, ADVICE[name].replace("sudo ", sudo))
                                      for name in CONFIGURATIONS if name in ADVICE],
                           [line for line in summary if line.split(":")[0][len("   to test "):] in ADVICE]),
                          ("each skipped", CONFIGURATIONS[2:],
                           [line[len("   to test "):].split(":")[0] for line in summary[3:11]]),
                          ("all", "   to test all 8: ", summary[11][:len("   to test all 8: ")]
                           if len(summary) > 11 else None),
                          ("last", "configurations: 2 passed, 0 failed, 8 skipped", summary[-1])])
        for failing in (everything[:1], everything[:2], everything[-1:]):
            asked, output, status = run(script, folder, failing)
            named = re.findall(r"^== failed: (.*)$", output, re.M)
            shown = output[output.find("\n== %s: usb.fails" % failing[0]):output.find("\n== summary")].strip("\n")
            tally.compare("with %s failing, it still runs every other, names the failures, shows what each "
                          "failed test printed, and fails" % " and ".join(failing), [
                              ("asked", everything, asked),
                              ("named", [" ".join(failing)], named),
                              ("shown", "\n".join("== %s: usb.fails\n   FAIL fails\n     exit expected 0\n"
                                                  "              actual   2" % name for name in failing),
                               shown),
                              ("status", 1, status)])
        return tally.finish()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
