#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Makes the Debian package with one of the tools it might need missing:
hidden from the PATH, and, as root, gone from the machine as if its Debian
package were not installed (a mount namespace where it is an empty file:
CPack's own lookups search /usr/bin whatever the PATH says). Without
dpkg-shlibdeps the package would have no Depends: the packaging must stop,
with one line that names what to install, and write nothing. Without file,
which CPack needed when it read the Depends itself, it must still be made
whole."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from case_report import Tally
from deb_package import DEPENDS, depends

MISSING_SHLIBDEPS = ("sensor-tilt: the Debian package needs dpkg-shlibdeps to read its Depends off the programs:"
                     " install dpkg-dev (sudo apt-get install dpkg-dev)")

# cpack makes the package in seconds; five minutes means it hangs.
TIMEOUT = 300

# (the case, the programs hidden, the line wanted on stderr or None, whether a package is made)
CASES = [
    ("without dpkg-shlibdeps the packaging stops, naming dpkg-dev", ["dpkg-shlibdeps"], MISSING_SHLIBDEPS, False),
    ("without file the package is made, with its Depends", ["file"], None, True),
]


def path_without(programs, scratch):
    """A PATH of the same programs as this one's, but for those named."""
    folder = os.path.join(scratch, "bin")
    os.mkdir(folder)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            link = os.path.join(folder, name)
            if name not in programs and not os.path.lexists(link):
                os.symlink(os.path.join(directory, name), link)
    return folder


def hidden_command(command, programs, how, scratch):
    """The command and its PATH with programs hidden: from the PATH, or from the machine."""
    if how == "path":
        return command, path_without(programs, scratch)
    empty = os.path.join(scratch, "empty")
    open(empty, "w").close()
    found = [shutil.which(program) for program in programs]
    if not all(found):
        raise SystemExit("cannot hide %s: not on this machine to begin with" % ", ".join(programs))
    mounts = " && ".join("mount --bind %s %s" % (empty, os.path.realpath(path)) for path in found)
    return (["unshare", "--mount", "--propagation", "private", "sh", "-c", mounts + ' && exec "$@"', "sh"]
            + command, os.environ["PATH"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build", required=True, help="the configured build tree")
    options = parser.parse_args()
    tally = Tally()
    ways = [("path", "hidden from the PATH")]
    if os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
            ["unshare", "--mount", "true"], capture_output=True, timeout=TIMEOUT).returncode == 0:
        ways.append(("machine", "not installed"))
    elif os.environ.get("CI") == "true":
        tally.report("the tools are taken off the machine", [("root", "root and a mount namespace", "not both")])
    else:
        print("the tools are hidden from the PATH only: taking them off the machine needs root and a mount"
              " namespace")
    for (how, said_how), (name, hidden, line, made) in ((way, case) for way in ways for case in CASES):
        name = "%s (%s)" % (name, said_how)
        scratch = tempfile.mkdtemp(prefix="sensor-tilt-tools-")
        try:
            out = os.path.join(scratch, "package")
            command, path = hidden_command([options.cpack, "-G", "DEB", "--config",
                                            os.path.join(options.build, "CPackConfig.cmake"), "-B", out],
                                           hidden, how, scratch)
            run = subprocess.run(command, cwd=options.build, env=dict(os.environ, PATH=path),
                                 capture_output=True, text=True, timeout=TIMEOUT)
            debs = glob.glob(os.path.join(out, "*.deb"))
            said = [text.strip() for text in run.stderr.splitlines()]
            checks = [("made", made, bool(debs)), ("exit", "0" if made else "not 0",
                                                    "0" if run.returncode == 0 else "not 0")]
            if line:
                checks.append(("stderr", line, line if line in said else run.stderr))
            if made and debs:
                checks.append(("Depends", DEPENDS, depends(debs[0])))
            tally.compare(name, checks)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
