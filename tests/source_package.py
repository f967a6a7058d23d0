#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Makes the source package as a packager does (dpkg-buildpackage -S, from
a copy of the tree, beside the upstream tarball made from the release's
tag by docs/packaging.md's one command) and checks it as an archive that
builds from source alone would: the upstream tarball and the Debian one
together hold exactly the tree's files, lintian names no tag on it,
and the binary package built from it, unpacked with dpkg-source -x, is the
same bytes as the one built from the tree (--packages, the fixture's)."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tarfile

import debian_build
from case_report import Tally
from source_copy import copy_source, source_files

# The release's tag, of the version in CMakeLists.txt's project(VERSION).
UPSTREAM_VERSION = "0.4.0"


def upstream_tarball(tree, folder):
    """The upstream tarball of the tree's files, as docs/packaging.md makes it: git archive of the release's
    tag, debian/ left out; here from a repository of the copy's own, its files committed and tagged."""
    git = ["git", "-c", "user.name=sensor-tilt tests", "-c", "user.email=", "-c", "init.defaultBranch=main",
           "-C", tree]
    tarball = os.path.join(folder, "sensor-tilt_%s.orig.tar.gz" % UPSTREAM_VERSION)
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "release"],
                    ["tag", "v" + UPSTREAM_VERSION],
                    ["archive", "--prefix=sensor-tilt-%s/" % UPSTREAM_VERSION, "-o", os.path.abspath(tarball),
                     "v" + UPSTREAM_VERSION, "--", ".", ":(exclude)debian"]):
        subprocess.run(git + command, check=True, capture_output=True, timeout=120)
    shutil.rmtree(os.path.join(tree, ".git"))
    return tarball


def same_bytes(one, other):
    with open(one, "rb") as f, open(other, "rb") as g:
        return f.read() == g.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--scratch", required=True, help="emptied first")
    parser.add_argument("--packages", required=True, help="the packages built from the tree itself")
    parser.add_argument("--architecture", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.scratch, ignore_errors=True)
    tree = os.path.join(options.scratch, "sensor-tilt")
    source = os.path.realpath(options.source)
    copy_source(source, tree)
    upstream = upstream_tarball(tree, options.scratch)
    # What builds leave in a packager's tree, which dpkg-buildpackage -S
    # does not clean away: a preset's build tree, and debhelper's of a build
    # for another architecture (its clean removes only this one's).
    for leftover in ("build/libusb/CMakeCache.txt", "obj-aarch64-linux-gnu/CMakeCache.txt",
                     "obj-x86_64-linux-gnu/CMakeCache.txt"):
        os.makedirs(os.path.dirname(os.path.join(tree, leftover)), exist_ok=True)
        with open(os.path.join(tree, leftover), "w") as f:
            f.write("# left by a build\n")
    tally = Tally()
    run = subprocess.run(["dpkg-buildpackage", "-S", "-us", "-uc"], cwd=tree, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, timeout=debian_build.BUILD_TIMEOUT,
                         env={name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"})
    descriptions = glob.glob(os.path.join(options.scratch, "sensor-tilt_*.dsc"))
    tarballs = glob.glob(os.path.join(options.scratch, "sensor-tilt_*.debian.tar.xz"))
    tally.report("dpkg-buildpackage -S makes the source package, a .dsc and its Debian tarball",
                 [] if run.returncode == 0 and len(descriptions) == 1 and len(tarballs) == 1 else
                 [("made", "status 0, one .dsc and one .debian.tar.xz", "%d: %s %s" % (
                     run.returncode, sorted(os.listdir(options.scratch)), run.stdout[-3000:]))])
    if len(descriptions) != 1 or len(tarballs) != 1:
        return tally.finish()

    held = []
    for path, upstream_files in ((upstream, True), (tarballs[0], False)):
        with tarfile.open(path) as archive:
            # The upstream tarball's files are under sensor-tilt-VERSION/, the Debian one's under debian/.
            held += [name.split("/", 1)[1] if upstream_files else name for name in archive.getnames()
                     if "/" in name and not archive.getmember(name).isdir()]
    held.sort()
    # The upstream tarball keeps the version control files (.gitignore) that dpkg-source would leave out.
    wanted = source_files(source)
    tally.compare("the source package holds the tree's files, and nothing a build leaves",
                  [("missing", [], sorted(set(wanted) - set(held))), ("more", [], sorted(set(held) - set(wanted)))])

    lint = subprocess.run(["lintian", "--info", "--display-experimental", "--pedantic", "--tag-display-limit", "0",
                           descriptions[0]], capture_output=True, text=True, timeout=600)
    tags = [line for line in lint.stdout.splitlines() if line[:3] in ("E: ", "W: ", "I: ", "P: ", "X: ")]
    tally.compare("lintian names no tag on %s" % os.path.basename(descriptions[0]), [("lintian", [], tags)])

    unpacked = os.path.join(options.scratch, "unpacked", "sensor-tilt")
    os.makedirs(os.path.dirname(unpacked))
    extract = subprocess.run(["dpkg-source", "-x", descriptions[0], unpacked], capture_output=True, text=True,
                             timeout=600)
    if extract.returncode != 0:
        tally.report("dpkg-source -x unpacks the source package", [("status", 0, extract.stderr)])
        return tally.finish()
    status, said, made = debian_build.build(unpacked, options.architecture)
    reference = sorted(glob.glob(os.path.join(options.packages, "*.deb")))
    same = []
    for path in made:
        twin = os.path.join(options.packages, os.path.basename(path))
        same.append((os.path.basename(path), os.path.exists(twin) and same_bytes(path, twin)))
    tally.compare("the packages built from the source package are the same bytes as those built from the tree",
                  [("status", 0, status if status == 0 else "%d: %s" % (status, said[-3000:])),
                   ("packages", [(os.path.basename(path), True) for path in reference], same)])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
