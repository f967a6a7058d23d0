#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the package of one configuration twice, from two copies of the
source tree in two folders of different names and depths, on two kinds of
file system where the machine has them, in different time zones, one after
the other, both with the umask Debian's own tools build with (022), and
checks that the two packages are the same bytes. The first copy is a
checkout (.git included) whose files are a day older than its last commit;
the second has no .git and every file at the time of the commit, as in a
tree git archive makes. Where the packages differ, it says which members of
the archive do, and how."""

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
# A build of the package takes a minute on two cores; this long means it hangs.
BUILD_TIMEOUT = 1200


def commit_time(source):
    """The time of the source tree's last commit, or None where it is no checkout."""
    if not os.path.exists(os.path.join(source, ".git")):
        return None
    run = subprocess.run(["git", "-c", "safe.directory=*", "-C", source, "log", "-1", "--format=%ct"],
                         capture_output=True, text=True, timeout=60)
    return int(run.stdout) if run.returncode == 0 and run.stdout.strip().isdigit() else None


def copy_source(source, target, with_git, when, scratch):
    """A copy of the source tree, with or without its .git, every file's time set to when (None: kept).
    Build folders stay behind, and so do the scratch folders, which may lie inside the tree."""
    def left_behind(folder, names):
        return [name for name in names if name == "__pycache__" or
                (folder == source and (name == "build" or (name == ".git" and not with_git))) or
                any(os.path.commonpath([os.path.join(folder, name), root]) == os.path.join(folder, name)
                    for root in scratch)]
    shutil.copytree(source, target, symlinks=True, ignore=left_behind)
    if when is None:
        return
    for folder, folders, names in os.walk(target):
        for name in folders + names:
            os.utime(os.path.join(folder, name), (when, when), follow_symlinks=False)


def build_package(cmake, source, build, preset, zone, log):
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    env.update(TZ=zone, CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"))
    for command in ([cmake, "--preset", preset, "-B", build, "-DSENSOR_TILT_TESTS=OFF"],
                    [cmake, "--build", build, "--target", "package"]):
        run = subprocess.run(command, cwd=source, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=BUILD_TIMEOUT, preexec_fn=lambda: os.umask(0o022))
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


def umask_checks(cmake, build, package, scratch):
    """Packages the first build again with umask 077: the same bytes, so folders, control files and the
    outer archive's members keep their modes whatever the builder's umask."""
    cpack = os.path.join(os.path.dirname(cmake), "cpack")
    out = os.path.join(scratch, "umask-077")
    run = subprocess.run([cpack, "-G", "DEB", "-B", out], cwd=build, capture_output=True, text=True,
                         preexec_fn=lambda: os.umask(0o077), timeout=BUILD_TIMEOUT)
    made = glob.glob(os.path.join(out, "*.deb"))
    if run.returncode != 0 or len(made) != 1:
        return [("cpack", "one package", run.stdout[-2000:] + run.stderr[-2000:])]
    with open(package, "rb") as f, open(made[0], "rb") as g:
        if f.read() == g.read():
            return []
    return [("members", ar_members(package), ar_members(made[0]))]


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--preset", required=True)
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
        committed = commit_time(options.source)
        if committed is None:
            print("%s is no git checkout: both copies keep its files' times" % options.source)
        builds = [("checkout" if committed else "first copy", os.path.join(first_root, "a", "src"),
                   os.path.join(first_root, "a", "build"), True, committed - DAY if committed else None, "UTC0"),
                  ("copy without .git", os.path.join(second_root, "b", "deeper", "sensor-tilt-tree"),
                   os.path.join(second_root, "b", "elsewhere", "out"), False, committed, "Pacific/Auckland")]
        packages, log = [], []
        for label, source, build, with_git, when, zone in builds:
            copy_source(os.path.realpath(options.source), source, with_git, when, [first_root, second_root])
            package = build_package(options.cmake, source, build, options.preset, zone, log)
            tally.report("the build of the %s makes one package" % label,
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
        tally.compare("two builds of the same commit make the same bytes, on %s: %s" % (systems, name), checks)
        if name.endswith(".deb"):
            tally.compare("the same package under umask 077 is the same bytes: %s" % name,
                          umask_checks(options.cmake, builds[0][2], packages[0], first_root))
    finally:
        shutil.rmtree(first_root, ignore_errors=True)
        shutil.rmtree(second_root, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
