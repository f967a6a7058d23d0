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
command line alone, as a packager types it.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys

from case_report import verdict
from source_copy import copy_source

# A build of the package takes seconds; this long means it hangs.
BUILD_TIMEOUT = 600


def build_command(architecture, native):
    """dpkg-buildpackage's line for the binary packages, as the README gives it."""
    if architecture == native:
        return ["dpkg-buildpackage", "-b", "-us", "-uc"]
    return ["dpkg-buildpackage", "-a" + architecture, "-b", "-us", "-uc", "-Pcross,nocheck"]


def build(tree, architecture, zone="UTC0", umask=0o022, checks=False):
    """Builds the binary packages of the tree; gives dpkg-buildpackage's status, its output, and the
    packages it wrote beside the tree (.deb, dbgsym included)."""
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                            check=True).stdout.strip()
    env = {name: value for name, value in os.environ.items()
           if name not in ("SOURCE_DATE_EPOCH", "DEB_BUILD_OPTIONS", "DEB_BUILD_PROFILES", "MAKEFLAGS")}
    options = ["parallel=%s" % env.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")]
    # A cross build's line says nocheck as a profile already.
    if not checks and architecture == native:
        options.append("nocheck")
    env.update(TZ=zone, DEB_BUILD_OPTIONS=" ".join(options))
    parent = os.path.dirname(os.path.abspath(tree))
    for old in glob.glob(os.path.join(parent, "*.deb")):
        os.unlink(old)
    run = subprocess.run(build_command(architecture, native), cwd=tree, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, timeout=BUILD_TIMEOUT,
                         preexec_fn=lambda: os.umask(umask))
    return run.returncode, run.stdout, sorted(glob.glob(os.path.join(parent, "*.deb")))


# What a build without its tests compiles: the program and its runtimes.
COMPILED_WITHOUT_TESTS = ["bin/sensor-tilt", "lib/sensor-tilt/libsensor-tilt-libusb.so",
                          "lib/sensor-tilt/libsensor-tilt-standin.so"]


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the top of the source tree")
    parser.add_argument("--scratch", required=True, help="where the copy is built; emptied first")
    parser.add_argument("--architecture", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.scratch, ignore_errors=True)
    tree = os.path.join(options.scratch, "sensor-tilt")
    copy_source(os.path.realpath(options.source), tree)
    status, said, packages = build(tree, options.architecture)
    print(said[-6000:] if status else said[-1500:], end="")
    print("%s\nwrote: %s" % ("status %d" % status, " ".join(os.path.basename(p) for p in packages) or "nothing"))
    if status or not packages:
        return 1
    return verdict("the build without its tests (nocheck) compiles the program and its runtimes alone",
                   [("compiled", COMPILED_WITHOUT_TESTS, compiled_files(tree))])


if __name__ == "__main__":
    sys.exit(main())
