#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the package of one configuration twice, from two copies of the
source tree in two folders of different names and depths, with files of
different times, in different time zones, one after the other, and checks
that the two packages are the same bytes. Where they differ, it says which
members of the archive do, and how."""

import argparse
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from case_report import Tally

DAY = 24 * 3600


def copy_source(source, target, age):
    """A copy of the source tree, .git included (the packages take their time from the last commit), with
    every file's time set age seconds back."""
    shutil.copytree(source, target, symlinks=True, ignore=lambda folder, names: [
        name for name in names if name == "__pycache__" or (name == "build" and folder == source)])
    when = int(os.path.getmtime(os.path.join(source, "CMakeLists.txt"))) - age
    for folder, folders, names in os.walk(target):
        for name in folders + names:
            os.utime(os.path.join(folder, name), (when, when), follow_symlinks=False)


def build_package(cmake, source, build, preset, zone, log):
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    env.update(TZ=zone, CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"))
    for command in ([cmake, "--preset", preset, "-B", build, "-DSENSOR_TILT_TESTS=OFF"],
                    [cmake, "--build", build, "--target", "package"]):
        run = subprocess.run(command, cwd=source, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
        log.append("$ %s\n%s" % (" ".join(command), run.stdout))
        if run.returncode != 0:
            return None
    made = sorted(glob.glob(os.path.join(build, "package", "*.deb")) +
                  glob.glob(os.path.join(build, "package", "*.zip")))
    return made[0] if len(made) == 1 else None


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def ar_members(path):
    """The members of an ar archive (a .deb): name, header and a digest of the content."""
    members = []
    with open(path, "rb") as f:
        if f.read(8) != b"!<arch>\n":
            return [("not an ar archive", "", "")]
        while True:
            header = f.read(60)
            if len(header) < 60:
                return members
            size = int(header[48:58])
            data = f.read(size + size % 2)[:size]
            members.append((header[:16].decode().strip(), header[16:58].decode(), digest(data)))


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, "%s %o %s" % (info.date_time, info.external_attr >> 16, info.extra.hex()),
                 digest(archive.read(info))) for info in archive.infolist()]


def members(path):
    return zip_members(path) if path.endswith(".zip") else ar_members(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--preset", required=True)
    options = parser.parse_args()

    # The packages are built with the umask Debian's own tools build with
    # (dpkg-buildpackage sets it); the README says why another one differs.
    os.umask(0o022)
    scratch = tempfile.mkdtemp(prefix="sensor-tilt-reproducible-")
    tally = Tally()
    try:
        builds = [("first", os.path.join(scratch, "a", "src"), os.path.join(scratch, "a", "build"), 0, "UTC0"),
                  ("second", os.path.join(scratch, "b", "deeper", "sensor-tilt-tree"),
                   os.path.join(scratch, "b", "elsewhere", "out"), DAY, "Pacific/Auckland")]
        packages, log = [], []
        for label, source, build, age, zone in builds:
            copy_source(options.source, source, age)
            package = build_package(options.cmake, source, build, options.preset, zone, log)
            tally.report("the %s build makes one package" % label,
                         [] if package else [("package", "one .deb or .zip", "see the log below")])
            if not package:
                print("".join(log)[-4000:])
                return tally.finish()
            packages.append(package)
        first, second = (open(path, "rb").read() for path in packages)
        name = os.path.basename(packages[0])
        checks = [("name", name, os.path.basename(packages[1])), ("sha256", digest(first), digest(second))]
        if first != second:
            checks.append(("members", members(packages[0]), members(packages[1])))
        tally.compare("two builds of the same commit make the same bytes: %s" % name, checks)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
