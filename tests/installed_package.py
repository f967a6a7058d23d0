#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the package's own installed-package tests (debian/tests/control) as
Debian does, with autopkgtest, against the package dpkg-buildpackage made,
but in a throwaway root (in_throwaway_root.sh: an overlay over this
machine's /, in a mount namespace), never on the machine's own /usr: there
autopkgtest's null testbed installs the package, runs the installed program
on an emulated USB bus, reads its manual page, finds its udev rule, and
removes and purges it again.

The throwaway root has no archive in its apt sources: autopkgtest installs
the package from a repository of its own on disk, and each test's other
dependencies are the machine's, installed already, so the run reaches no
network (autopkgtest would otherwise update apt's lists from the archive
when it is done). A dependency the machine lacks makes autopkgtest fail,
naming it.

Usage: installed_package.py --packages FOLDER --source TREE --scratch FOLDER

Where no throwaway root can be made (no root, no mount namespace, no
overlayfs) the test is skipped with the reason (exit status 77), and in CI,
which must run every test, it fails.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from case_report import Tally, skip
from source_copy import copy_source

HERE = os.path.dirname(os.path.abspath(__file__))
THROWAWAY_ROOT = os.path.join(HERE, "in_throwaway_root.sh")
# debian/tests/control's tests, in its order, and what autopkgtest must say of each.
VERDICTS = [("emulated-bus", "PASS"), ("manual-page", "PASS"), ("udev-rule", "PASS"), ("firmware-service", "PASS"),
            ("removal", "PASS")]
# The closing line of the emulated bus's cases, of which emulated-bus runs four.
CASES_CLOSING = "4 passed, 0 failed"
# Seconds for the whole autopkgtest run: four installs from a local
# repository, the cases (at most 15 s each) and a removal.
AUTOPKGTEST_TIMEOUT = 400


def inside(options):
    """In the throwaway root: no archive to reach, then autopkgtest on the null testbed, which is this root."""
    for path in ["/etc/apt/sources.list"] + glob.glob("/etc/apt/sources.list.d/*"):
        if os.path.lexists(path):
            os.unlink(path)
    command = ["autopkgtest", "--output-dir", options.output, "--summary-file", options.summary,
               options.package, options.tree + "/", "--", "null"]
    return subprocess.run(command, stdin=subprocess.DEVNULL, timeout=AUTOPKGTEST_TIMEOUT).returncode


def dpkg_knows(package):
    """What this machine's own dpkg has of the package: its status, or nothing."""
    return subprocess.run(["dpkg-query", "--show", "--showformat=${db:Status-Abbrev}", package],
                          capture_output=True, text=True).stdout.strip()


def summary_verdicts(path):
    """autopkgtest's summary file: (test, verdict) for each line."""
    if not os.path.exists(path):
        return "no summary file"
    with open(path) as f:
        return [tuple(line.split()[:2]) for line in f if line.strip()]


def last_line(path):
    if not os.path.exists(path):
        return "no %s" % os.path.basename(path)
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[-1] if lines else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", help="the folder dpkg-buildpackage wrote the package to")
    parser.add_argument("--source", help="the top of the source tree, whose debian/tests autopkgtest runs")
    parser.add_argument("--scratch", required=True, help="where the tree is copied and the throwaway root made")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    for hidden in ("--package", "--tree", "--output", "--summary"):
        parser.add_argument(hidden, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.inside:
        return inside(options)

    if os.geteuid() != 0:
        return skip("installing into a throwaway root needs root (a mount namespace and an overlay over /)")
    tally = Tally()
    found = glob.glob(os.path.join(options.packages, "sensor-tilt_*.deb"))
    if len(found) != 1:
        tally.report("the package is there to install", [("packages", "one sensor-tilt_*.deb", found)])
        return tally.finish()
    package = os.path.realpath(found[0])
    scratch = os.path.realpath(options.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    # A tree as a source package unpacks, without a build's leftovers.
    tree = os.path.join(scratch, "sensor-tilt")
    copy_source(os.path.realpath(options.source), tree)
    output = os.path.join(scratch, "autopkgtest")
    summary = os.path.join(scratch, "summary")
    layers = tempfile.mkdtemp(prefix="throwaway-root-", dir=scratch)
    before = dpkg_knows("sensor-tilt")
    try:
        probe = subprocess.run([THROWAWAY_ROOT, layers, "--", "true"], capture_output=True, text=True, timeout=60)
        if probe.returncode != 0:
            return skip("no throwaway root can be made here: %s" % (probe.stderr.strip() or probe.returncode))
        folders = sorted(set([scratch, HERE, os.path.dirname(package)]))
        run = subprocess.run([THROWAWAY_ROOT, layers] + folders + [
            "--", "/usr/bin/python3", os.path.abspath(__file__), "--inside", "--scratch", scratch,
            "--package", package, "--tree", tree, "--output", output, "--summary", summary],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=AUTOPKGTEST_TIMEOUT + 60)
    finally:
        shutil.rmtree(layers, ignore_errors=True)
    # autopkgtest's own log is long (apt's every step): its end, and the whole where it failed.
    print(run.stdout if run.returncode else run.stdout[-3000:], end="")
    tally.compare("autopkgtest passes every test of debian/tests/control, on the null testbed in a throwaway root",
                  [("status", 0, run.returncode), ("summary", VERDICTS, summary_verdicts(summary))])
    tally.compare("emulated-bus ran its four cases on the installed program",
                  [("closing", CASES_CLOSING, last_line(os.path.join(output, "emulated-bus-stdout")))])
    tally.compare("this machine's own dpkg knows no more of sensor-tilt than before",
                  [("status", before, dpkg_knows("sensor-tilt"))])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
