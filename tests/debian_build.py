#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the Debian package as a packager does, with dpkg-buildpackage,
from a copy of the source tree in a scratch folder: dpkg-buildpackage
writes into the folder above the tree it builds, and leaves debhelper's
files in the tree itself, so a checkout is never built in place.

As a program (the package tests' fixture): builds the binary packages of
one architecture, native or cross, into SCRATCH, without the build-time
tests, which the same configuration of ctest runs already, and checks that
such a build compiles none of them: the native build is told so by
DEB_BUILD_OPTIONS=nocheck, the cross build by the nocheck profile of its
command line alone, as a packager types it; and that every compile of the
package's code has dpkg-buildflags' hardening, once, and what debian/rules
adds of what bookworm's dpkg lacks.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

from case_report import Tally, skip, verdict
from source_copy import copy_source

# A build of the package takes seconds; this long means it hangs.
BUILD_TIMEOUT = 600


def build_command(architecture, native, checks=False):
    """dpkg-buildpackage's line for the binary packages, as the README gives it; for another architecture
    with its tests, the cross profile alone."""
    if architecture == native:
        return ["dpkg-buildpackage", "-b", "-us", "-uc"]
    return ["dpkg-buildpackage", "-a" + architecture, "-b", "-us", "-uc", "-Pcross" if checks else "-Pcross,nocheck"]


def build(tree, architecture, zone="UTC0", umask=0o022, checks=False, launcher=()):
    """Builds the binary packages of the tree; gives dpkg-buildpackage's status, its output, and the
    packages it wrote beside the tree (.deb, dbgsym included). launcher: words the command runs under."""
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                            check=True).stdout.strip()
    # CI=true is our CI's, which fails a skipped test: a package build's tests skip what its
    # builder cannot run, as Debian's build machines see it.
    env = {name: value for name, value in os.environ.items()
           if name not in ("SOURCE_DATE_EPOCH", "DEB_BUILD_OPTIONS", "DEB_BUILD_PROFILES", "MAKEFLAGS", "CI")}
    options = ["parallel=%s" % env.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")]
    # A cross build's line says nocheck as a profile already.
    if not checks and architecture == native:
        options.append("nocheck")
    env.update(TZ=zone, DEB_BUILD_OPTIONS=" ".join(options))
    parent = os.path.dirname(os.path.abspath(tree))
    for old in glob.glob(os.path.join(parent, "*.deb")):
        os.unlink(old)
    run = subprocess.run(list(launcher) + build_command(architecture, native, checks), cwd=tree, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=BUILD_TIMEOUT,
                         preexec_fn=lambda: os.umask(umask))
    return run.returncode, run.stdout, sorted(glob.glob(os.path.join(parent, "*.deb")))


# What a build without its tests compiles: the programs and the runtimes.
COMPILED_WITHOUT_TESTS = ["bin/sensor-tilt", "bin/sensor-tilt-firmware", "lib/sensor-tilt/libsensor-tilt-libusb.so",
                          "lib/sensor-tilt/libsensor-tilt-standin.so"]


# The hardening of each compile of the package's own code, word by word in
# the order of its command: bookworm's dpkg-buildflags' (hardening=+all),
# once, then what debian/rules adds of what that dpkg lacks, and nothing of
# the project's own SENSOR_TILT_HARDEN, which the package build turns off.
DPKG_HARDENING = ["-fstack-protector-strong", "-Wformat", "-Werror=format-security"]
FORTIFY = ["-D_FORTIFY_SOURCE=2", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=3"]
HARDENING = {
    "amd64": DPKG_HARDENING + ["-fstack-clash-protection", "-fcf-protection"] + FORTIFY,
    "i386": DPKG_HARDENING + ["-fstack-clash-protection", "-fcf-protection"] + FORTIFY,
    "arm64": DPKG_HARDENING + ["-fstack-clash-protection", "-mbranch-protection=standard"] + FORTIFY,
    "armhf": DPKG_HARDENING + ["-fstack-clash-protection"] + FORTIFY,
}
HARDENING_WORD = re.compile(r"-fstack-protector.*|-fstack-clash-protection|-fcf-protection.*|-mbranch-protection.*|"
                            r"-[DU]_FORTIFY_SOURCE.*|-Wformat.*|-Werror=format.*")
OWN_SOURCE = re.compile(r" -c \S*/(?:src|runtimes)/\S+\.cpp$")


def compile_hardening(said):
    """The hardening words of each compile of the program's and the runtimes' sources in the build's output
    (debhelper has make show each command), one list per distinct list."""
    found = []
    for line in said.splitlines():
        if OWN_SOURCE.search(line):
            words = [word for word in line.split() if HARDENING_WORD.fullmatch(word)]
            if words not in found:
                found.append(words)
    return found


def compiled_files(tree):
    """The ELF files debhelper's build trees (obj-*) hold, relative to them; CMake's probes of the compiler
    left out."""
    found = []
    for build_tree in glob.glob(os.path.join(tree, "obj-*")):
        for folder, folders, names in os.walk(build_tree):
            folders[:] = [name for name in folders if name != "CMakeFiles"]
            for name in names:
                path = os.path.join(folder, name)
                if not os.path.islink(path) and os.path.isfile(path):
                    with open(path, "rb") as f:
                        if f.read(4) == b"\x7fELF":
                            found.append(os.path.relpath(path, build_tree))
    return sorted(found)


def offline_with_tests(options):
    """The package for another architecture, with its tests (dpkg-buildpackage -aARCH -b -Pcross), in a
    network namespace of its own with no network in it: the build and its tests pass, the programs under
    qemu, and the tests that need umockdev's preload library of that architecture, which only a download
    could bring, skip and say why."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return skip("a network namespace with no network needs root and unshare (util-linux)")
    shutil.rmtree(options.scratch, ignore_errors=True)
    tree = os.path.join(options.scratch, "sensor-tilt")
    copy_source(os.path.realpath(options.source), tree)
    status, said, packages = build(tree, options.architecture, checks=True, launcher=["unshare", "--net"])
    print(said if status else said[-3000:], end="")
    reason = ("skipped: the emulated bus cannot reach the program: umockdev:%s is not in the build tree, and "
              "SENSOR_TILT_DOWNLOADS is OFF, as in a package build, which must not reach the network" %
              options.architecture)
    closing = re.findall(r"^\d+% tests passed, \d+ tests failed out of \d+$", said, re.M)
    return verdict("the %s package builds with its tests where no network can be reached, and the tests that "
                   "would need a download skip, saying why" % options.architecture,
                   [("status", 0, status), ("packages", 2, len(packages)),
                    ("ctest", ["100% tests passed, 0 tests failed out of"],
                     [line.rsplit(" ", 1)[0] for line in closing]),
                    ("skipped", True, reason in said), ("download", False, "Fetching umockdev" in said)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the top of the source tree")
    parser.add_argument("--scratch", required=True, help="where the copy is built; emptied first")
    parser.add_argument("--architecture", required=True)
    parser.add_argument("--offline-with-tests", action="store_true",
                        help="build for another architecture with its tests, where no network can be reached")
    options = parser.parse_args()
    if options.offline_with_tests:
        return offline_with_tests(options)
    shutil.rmtree(options.scratch, ignore_errors=True)
    tree = os.path.join(options.scratch, "sensor-tilt")
    copy_source(os.path.realpath(options.source), tree)
    status, said, packages = build(tree, options.architecture)
    print(said[-6000:] if status else said[-1500:], end="")
    print("%s\nwrote: %s" % ("status %d" % status, " ".join(os.path.basename(p) for p in packages) or "nothing"))
    if status or not packages:
        return 1
    tally = Tally()
    tally.compare("the build without its tests (nocheck) compiles the programs and the runtimes alone",
                  [("compiled", COMPILED_WITHOUT_TESTS, compiled_files(tree))])
    tally.compare("every compile of the package's code is hardened by dpkg-buildflags, with what bookworm's "
                  "dpkg lacks added once (%s)" % options.architecture,
                  [("flags", [HARDENING.get(options.architecture, "an architecture of the table")],
                    compile_hardening(said))])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
