#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the packages of one configuration twice and checks that the two
builds are the same bytes; where they differ, it says which members of the
archives do, and how.

The Debian package (--debian ARCHITECTURE) is built with dpkg-buildpackage,
as a packager builds it: first from a copy of the tree whose files are a
day older than the newest entry of debian/changelog, as in a work tree whose
files were edited before dch dated the entry, in the time zone UTC, under
umask 022; then from a copy whose files carry the commit's time, as in the
tree git archive makes, in other folders of other depths, on tmpfs where the
machine has one, in Pacific/Auckland and under umask 077. Both builds'
packages, the dbgsym one included, must be the same bytes: the package's
times may come from debian/changelog alone, never from the tree's files.

A Windows zip (--preset NAME) is built with CPack, twice: from a checkout
(.git included) whose files are a day older than its last commit, and from
a copy without .git whose files carry the commit's time, in other folders
and time zones, both under umask 022.
"""

import argparse
import email.utils
import glob
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import debian_build
from case_report import Tally
from source_copy import copy_source

DAY = 24 * 3600
# A build of a zip takes a minute on two cores; this long means it hangs.
BUILD_TIMEOUT = 1200


def commit_time(source):
    """The time of the source tree's last commit, or None where it is no checkout."""
    if not os.path.exists(os.path.join(source, ".git")):
        return None
    run = subprocess.run(["git", "-c", "safe.directory=*", "-C", source, "log", "-1", "--format=%ct"],
                         capture_output=True, text=True, timeout=60)
    return int(run.stdout) if run.returncode == 0 and run.stdout.strip().isdigit() else None


def build_zip(cmake, source, build, preset, zone, log):
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    env.update(TZ=zone, CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"))
    for command in ([cmake, "--preset", preset, "-B", build, "-DSENSOR_TILT_TESTS=OFF"],
                    [cmake, "--build", build, "--target", "package"]):
        run = subprocess.run(command, cwd=source, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=BUILD_TIMEOUT, preexec_fn=lambda: os.umask(0o022))
        log.append("$ %s\n%s" % (" ".join(command), run.stdout))
        if run.returncode != 0:
            return None
    made = glob.glob(os.path.join(build, "package", "*.zip"))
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


def deb_members(path):
    """A .deb's ar members, and each entry of its files' archive: name, header fields and a digest."""
    entries = ar_members(path)
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, timeout=60).stdout
    try:
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            for info in archive.getmembers():
                content = archive.extractfile(info).read() if info.isfile() else b""
                entries.append((info.name, "%o %s/%s %d %d" % (info.mode, info.uname, info.gname, info.mtime,
                                                               info.size), digest(content)))
    except tarfile.TarError as error:
        entries.append(("files' archive", "unreadable", str(error)))
    return entries


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, "%s %o %s" % (info.date_time, info.external_attr >> 16, info.extra.hex()),
                 digest(archive.read(info))) for info in archive.infolist()]


def members(path):
    return zip_members(path) if path.endswith(".zip") else deb_members(path)


def file_system(path):
    return subprocess.run(["stat", "--file-system", "--format=%T", path], capture_output=True, text=True,
                          timeout=60).stdout.strip() or "unknown"


def other_file_system(first):
    """A folder for the second build on another kind of file system than the first's: the machine's tmpfs
    where it has one, else beside the first."""
    shared_memory = "/dev/shm"
    if os.path.isdir(shared_memory) and os.access(shared_memory, os.W_OK) and \
            file_system(shared_memory) != file_system(first):
        return shared_memory
    return None


def compare(tally, systems, first, second):
    """The two builds' packages, by name and by bytes."""
    names = [os.path.basename(path) for path in first]
    checks = [("names", names, [os.path.basename(path) for path in second])]
    for a, b in zip(first, second):
        with open(a, "rb") as f, open(b, "rb") as g:
            one, other = f.read(), g.read()
        checks.append(("sha256", "%s %s" % (os.path.basename(a), digest(one)),
                       "%s %s" % (os.path.basename(b), digest(other))))
        if one != other:
            checks.append(("members", members(a), members(b)))
    tally.compare("two builds of the same commit make the same bytes, on %s: %s" % (systems, ", ".join(names)),
                  checks)


def changelog_time(source):
    with open(os.path.join(source, "debian", "changelog")) as f:
        for line in f:
            if line.startswith(" -- "):
                return int(email.utils.parsedate_to_datetime(line.split("  ", 1)[1].strip()).timestamp())
    return None


def debian_builds(tally, options, roots, systems):
    committed = commit_time(options.source)
    entry = changelog_time(options.source)
    if entry is None:
        tally.report("debian/changelog has a dated entry", [("entry", "a line ' -- NAME  DATE'", "none")])
        return
    if committed is None:
        print("%s is no git checkout: the second copy keeps its files' times" % options.source)
    # dpkg-deb brings a file time later than the entry back to it, and leaves
    # an earlier one as it is: the first copy's files are all earlier.
    builds = [("copy of an old work tree, its files a day older than the newest changelog entry",
               os.path.join(roots[0], "a", "sensor-tilt"), entry - DAY, "UTC0", 0o022),
              ("copy at the commit's time", os.path.join(roots[1], "b", "deeper", "elsewhere", "sensor-tilt-tree"),
               committed, "Pacific/Auckland", 0o077)]
    packages = []
    for label, tree, when, zone, umask in builds:
        copy_source(os.path.realpath(options.source), tree, when)
        status, said, made = debian_build.build(tree, options.debian, zone=zone, umask=umask)
        tally.report("dpkg-buildpackage builds the %s in %s under umask %03o" % (label, zone, umask),
                     [] if status == 0 and made else [("packages", "status 0", "%d: %s" % (status, said[-4000:]))])
        if status != 0 or not made:
            return
        packages.append(made)
    compare(tally, systems, *packages)


def zip_builds(tally, options, roots, systems):
    committed = commit_time(options.source)
    if committed is None:
        print("%s is no git checkout: both copies keep its files' times" % options.source)
    builds = [("checkout" if committed else "first copy", os.path.join(roots[0], "a", "src"),
               os.path.join(roots[0], "a", "build"), True, committed - DAY if committed else None, "UTC0"),
              ("copy without .git", os.path.join(roots[1], "b", "deeper", "sensor-tilt-tree"),
               os.path.join(roots[1], "b", "elsewhere", "out"), False, committed, "Pacific/Auckland")]
    packages, log = [], []
    for label, source, build, with_git, when, zone in builds:
        copy_source(os.path.realpath(options.source), source, when, with_git)
        package = build_zip(options.cmake, source, build, options.preset, zone, log)
        tally.report("the build of the %s makes one package" % label,
                     [] if package else [("package", "one .zip", "see the log below")])
        if not package:
            print("".join(log)[-4000:])
            return
        packages.append([package])
    compare(tally, systems, *packages)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--debian", metavar="ARCHITECTURE", help="the Debian package, for this architecture")
    kind.add_argument("--preset", help="the zip of this configuration")
    parser.add_argument("--cmake", help="CMake, for a zip")
    parser.add_argument("--scratch", help="where the first build goes (default: the temporary folder)")
    parser.add_argument("--same-file-system", action="store_true",
                        help="build both on the first build's file system")
    options = parser.parse_args()

    first_root = os.path.realpath(tempfile.mkdtemp(prefix="sensor-tilt-reproducible-", dir=options.scratch))
    second_parent = None if options.same_file_system else other_file_system(first_root)
    second_root = os.path.realpath(tempfile.mkdtemp(prefix="sensor-tilt-reproducible-",
                                                    dir=second_parent or options.scratch))
    systems = "%s and %s" % (file_system(first_root), file_system(second_root))
    if not options.same_file_system and second_parent is None:
        print("no other kind of file system to build on here: both builds are on %s" % file_system(first_root))
    tally = Tally()
    try:
        if options.debian:
            debian_builds(tally, options, [first_root, second_root], systems)
        else:
            zip_builds(tally, options, [first_root, second_root], systems)
    finally:
        shutil.rmtree(first_root, ignore_errors=True)
        shutil.rmtree(second_root, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
