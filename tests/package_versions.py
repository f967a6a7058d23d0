#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The package builds at every version Debian and its derivatives give it:
a first upload, a binNMU, an Ubuntu upload, a backport, a non-maintainer
upload, with an epoch; each from a copy of the tree whose debian/changelog
names that version, with dpkg-buildpackage as a packager types it. The
upstream version stays CMakeLists.txt's: a changelog whose upstream part is
another release is refused at configure time, and says why."""

import argparse
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys

import debian_build
from case_report import Tally
from source_copy import copy_source

# version, whether it builds.
VERSIONS = [
    ("0.4.0-1", True),
    ("0.4.0-1+b1", True),
    ("0.4.0ubuntu1", True),
    ("0.4.0-1ubuntu1", True),
    ("0.4.0~bpo12+1", True),
    ("0.4.0+nmu1", True),
    ("1:0.4.0-2", True),
    ("0.4.1-1", False),
    ("0.4.0.1-1", False),
]
REFUSAL = "debian/changelog's upstream version %s is not CMakeLists.txt's project(VERSION 0.4.0)"


def with_version(tree, version):
    """The tree's newest changelog entry, at version."""
    path = os.path.join(tree, "debian", "changelog")
    with open(path) as f:
        first, rest = f.read().split("\n", 1)
    with open(path, "w") as f:
        f.write("sensor-tilt (%s) %s\n%s" % (version, first.split(") ", 1)[1], rest))


def build_at(source, scratch, architecture, version):
    tree = os.path.join(scratch, version.replace(":", "_"), "sensor-tilt")
    copy_source(source, tree)
    with_version(tree, version)
    return debian_build.build(tree, architecture)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--scratch", required=True, help="emptied first")
    parser.add_argument("--architecture", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.scratch, ignore_errors=True)
    source = os.path.realpath(options.source)
    tally = Tally()
    # Each build is a few seconds of compiling, side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        builds = [pool.submit(build_at, source, options.scratch, options.architecture, version)
                  for version, _ in VERSIONS]
        for (version, builds_ok), done in zip(VERSIONS, builds):
            status, said, made = done.result()
            name = "sensor-tilt_%s_%s.deb" % (version.split(":", 1)[-1], options.architecture)
            if builds_ok:
                tally.compare("at version %s the package builds" % version, [
                    ("status", 0, status if status == 0 else "%d: %s" % (status, said[-2000:])),
                    ("package", True, name in [os.path.basename(path) for path in made])])
            else:
                upstream = version.split(":", 1)[-1].rsplit("-", 1)[0]
                tally.compare("at version %s the build is refused, naming both versions" % version, [
                    ("status", True, status != 0),
                    ("said", True, REFUSAL % upstream in said),
                    ("packages", [], made)])
    shutil.rmtree(options.scratch, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
