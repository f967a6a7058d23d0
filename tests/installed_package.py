#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Installs the Debian package as a user does, with dpkg -i, but into a
throwaway root (in_throwaway_root.sh: an overlay over this machine's /, in
a mount namespace), never into the machine's own /usr; there it runs the
installed program on an emulated USB bus (umockdev): an empty bus, and one
sensor of each way of moving the motor, its firmware upload included, as
usb_cases.py's cases of those names; reads the installed manual page with
man -l, and removes and purges the package again, leaving nothing.

Usage: installed_package.py --packages FOLDER --usb-cases PATH --scratch FOLDER --case NAME...

Where no throwaway root can be made (no root, no mount namespace, no
overlayfs) the test is skipped with the reason (exit status 77), and in CI,
which must run every test, it fails.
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

HERE = os.path.dirname(os.path.abspath(__file__))
THROWAWAY_ROOT = os.path.join(HERE, "in_throwaway_root.sh")
PROGRAM = "/usr/bin/sensor-tilt"
MANUAL_PAGE = "/usr/share/man/man1/sensor-tilt.1.gz"
# Where udev reads the package's rule: dh_installudev puts it in
# /lib/udev/rules.d, which is this folder on a merged /usr.
UDEV_RULE = "/usr/lib/udev/rules.d/70-sensor-tilt.rules"
# Seconds: dpkg, man and the emulated bus's cases (a whole case run takes at most 15).
DPKG_TIMEOUT = 300
CASES_TIMEOUT = 300


def output(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def inside(options):
    """In the throwaway root: install, run, read, remove."""
    tally = Tally()
    result = output(["dpkg", "-i", options.package], timeout=DPKG_TIMEOUT)
    tally.report("dpkg -i installs the package", [] if result.returncode == 0 else
                 [("dpkg", "status 0", "%d: %s" % (result.returncode, result.stderr))])
    if result.returncode != 0:
        return tally.finish()
    installed = output(["dpkg-query", "--listfiles", "sensor-tilt"]).stdout.split()
    tally.compare("udev finds the package's rule in %s" % os.path.dirname(UDEV_RULE),
                  [("rule", True, os.path.isfile(UDEV_RULE))])

    wrapper = shutil.which("umockdev-wrapper")
    if wrapper is None:
        tally.report("the installed program is run", [("runs", "on an emulated bus", "umockdev is missing")])
    else:
        arguments = [argument for name in options.case for argument in ("--case", name)]
        count = len(options.case)
        run = output([wrapper, "/usr/bin/python3", options.usb_cases, "--program", PROGRAM] + arguments,
                     timeout=CASES_TIMEOUT)
        print(run.stdout, end="")
        closing = run.stdout.splitlines()[-1:]
        tally.report("the installed program passes %s" % " ".join(arguments),
                     [] if run.returncode == 0 and closing == ["%d passed, 0 failed" % count] else
                     [("cases", "%d passed, 0 failed" % count, closing + run.stderr.splitlines()[-3:])])

    page = output(["man", "-l", MANUAL_PAGE], env=dict(os.environ, MANWIDTH="80"), timeout=DPKG_TIMEOUT)
    tally.report("man -l reads the installed manual page",
                 [] if page.returncode == 0 and re.search(r"sensor-tilt\s+-\s+set the tilt angle", page.stdout)
                 else [("man", "the page", page.stdout[:200] + page.stderr[:200])])

    removed = output(["dpkg", "-r", "sensor-tilt"], timeout=DPKG_TIMEOUT)
    # Its files, and the folders of its own; the others (/usr/lib/udev) are
    # shared with other packages.
    left = [path for path in installed if os.path.lexists(path) and
            (not os.path.isdir(path) or "sensor-tilt" in path)]
    tally.report("dpkg -r removes the package and leaves none of its files",
                 [] if removed.returncode == 0 and not left else
                 [("left", [], left), ("dpkg", 0, "%d: %s" % (removed.returncode, removed.stderr))])
    purged = output(["dpkg", "--purge", "sensor-tilt"], timeout=DPKG_TIMEOUT)
    status = output(["dpkg-query", "--show", "--showformat=${Status}", "sensor-tilt"]).stdout.strip()
    tally.report("dpkg --purge leaves dpkg knowing nothing of it",
                 [] if purged.returncode == 0 and status == "" else [("status", "", status)])
    return tally.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", help="the folder dpkg-buildpackage wrote the package to")
    parser.add_argument("--package", help=argparse.SUPPRESS)
    parser.add_argument("--usb-cases", required=True, help="the emulated bus's case table, usb_cases.py")
    parser.add_argument("--scratch", required=True, help="where the throwaway root's layers are mounted")
    parser.add_argument("--case", action="append", required=True, help="the name of a case to run")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.inside:
        return inside(options)

    if os.geteuid() != 0:
        return skip("installing into a throwaway root needs root (a mount namespace and an overlay over /)")
    found = glob.glob(os.path.join(options.packages, "sensor-tilt_*.deb"))
    if len(found) != 1:
        tally = Tally()
        tally.report("the package is there to install", [("packages", "one sensor-tilt_*.deb", found)])
        return tally.finish()
    options.package = os.path.realpath(found[0])
    folders = sorted(set(os.path.dirname(path) for path in (options.package, os.path.realpath(__file__),
                                                            os.path.realpath(options.usb_cases))))
    os.makedirs(options.scratch, exist_ok=True)
    layers = tempfile.mkdtemp(prefix="throwaway-root-", dir=options.scratch)
    try:
        probe = output([THROWAWAY_ROOT, layers, "--", "true"], timeout=60)
        if probe.returncode != 0:
            return skip("no throwaway root can be made here: %s" % (probe.stderr.strip() or probe.returncode))
        command = [THROWAWAY_ROOT, layers] + folders + ["--", "/usr/bin/python3", os.path.realpath(__file__),
                                                         "--inside", "--package", options.package,
                                                         "--usb-cases", os.path.realpath(options.usb_cases),
                                                         "--scratch", options.scratch]
        command += [arg for name in options.case for arg in ("--case", name)]
        return subprocess.run(command, timeout=DPKG_TIMEOUT + CASES_TIMEOUT * len(options.case)).returncode
    finally:
        shutil.rmtree(layers, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
