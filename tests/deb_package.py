#!/usr/bin/env python3
"""Makes the Debian package with CPack and checks it as a user meets it.

Always: its files, exactly; its Depends, as dpkg-shlibdeps found them; and
that lintian reports no error. With --install (as root, on a machine where
sensor-tilt is not installed already; in CI it must be so): dpkg -i, the installed program run
against fakenect and, where given, against the emulated USB bus, the
installed manual page read with man -l, dpkg -r, and nothing of the package
left behind.
"""

import argparse
import fnmatch
import glob
import os
import subprocess
import sys

from case_report import Tally

FILES = [
    "./usr/bin/sensor-tilt",
    "./usr/lib/sensor-tilt/libsensor-tilt-freenect.so",
    "./usr/share/doc/sensor-tilt/README.md",
    "./usr/share/doc/sensor-tilt/changelog.gz",
    "./usr/share/doc/sensor-tilt/copyright",
    "./usr/share/man/man1/sensor-tilt.1.gz",
]
# What the program and its runtime link to, each from its own package.
DEPENDS = ["libc6", "libfreenect0.5", "libgcc-s1", "libstdc++6", "libusb-1.0-0"]


def output(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def package_files(deb):
    listing = output(["dpkg-deb", "--contents", deb]).stdout.splitlines()
    return sorted(line.split()[5] for line in listing if not line.startswith("d"))


def depends(deb):
    field = output(["dpkg-deb", "--field", deb, "Depends"]).stdout.strip()
    return sorted(part.split()[0] for part in field.split(", ")) if field else []


def check_package(tally, deb, architecture):
    name = os.path.basename(deb)
    tally.report("%s holds the program, its runtime and its documents, and nothing else" % name,
                 [] if package_files(deb) == FILES else [("files", FILES, package_files(deb))])
    tally.report("%s depends on the libraries it links to" % name,
                 [] if depends(deb) == DEPENDS else [("Depends", DEPENDS, depends(deb))])
    got = output(["dpkg-deb", "--field", deb, "Architecture"]).stdout.strip()
    tally.report("%s is for %s" % (name, architecture), [] if got == architecture else [("arch", architecture, got)])
    fields = output(["dpkg-deb", "--field", deb, "Section", "Priority", "Maintainer", "Homepage"]).stdout
    missing = [f for f in ("Section", "Priority", "Maintainer", "Homepage") if f + ":" not in fields]
    tally.report("%s names its section, priority, maintainer and homepage" % name,
                 [("fields", "all four", "missing %s" % missing)] if missing else [])
    lint = output(["lintian", "--no-tag-display-limit", deb])
    errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
    tally.report("lintian reports no error in %s" % name, [("lintian", [], errors)] if errors else [])


def run_installed(tally, options):
    """Installs the package, runs what it installed, removes it again."""
    installed = output(["dpkg-deb", "--contents", options.deb]).stdout.splitlines()
    paths = [line.split()[5][1:] for line in installed]
    result = output(["dpkg", "-i", options.deb])
    tally.report("dpkg -i installs the package", [] if result.returncode == 0 else
                 [("dpkg", "status 0", "%d: %s" % (result.returncode, result.stderr))])
    if result.returncode != 0:
        return
    try:
        fakenect = {"LD_LIBRARY_PATH": options.fakenect[0], "FAKENECT_PATH": options.fakenect[1]}
        runs = [("the case table against fakenect", fakenect,
                 [sys.executable, options.process_cases, "--program", "/usr/bin/sensor-tilt", "--runtime", "freenect",
                  "--suite", "table"])]
        if options.usb_cases:
            runs.append(("the emulated USB bus's cases", {},
                         [options.umockdev_wrapper, "/usr/bin/python3", options.usb_cases,
                          "--program", "/usr/bin/sensor-tilt"]))
        for label, env, command in runs:
            run = output(command, env=dict(os.environ, **env))
            print(run.stdout, end="")
            tally.report("the installed program passes %s" % label,
                         [] if run.returncode == 0 else [("cases", "all passed", run.stdout.splitlines()[-1:])])
        page = output(["man", "-l", "/usr/share/man/man1/sensor-tilt.1.gz"], env=dict(os.environ, MANWIDTH="80"))
        tally.report("man -l reads the installed manual page",
                     [] if page.returncode == 0 and "set the tilt angle of a Kinect sensor" in page.stdout
                     else [("man", "the page", page.stdout[:200] + page.stderr[:200])])
    finally:
        removed = output(["dpkg", "-r", "sensor-tilt"])
    left = [path for path in paths if path.rstrip("/") and os.path.lexists(path.rstrip("/"))
            and not path.rstrip("/") in ("/usr", "/usr/bin", "/usr/lib", "/usr/share", "/usr/share/doc",
                                         "/usr/share/man", "/usr/share/man/man1")]
    tally.report("dpkg -r removes the package and leaves none of its files",
                 [] if removed.returncode == 0 and not left else
                 [("left", [], left), ("dpkg", 0, "%d: %s" % (removed.returncode, removed.stderr))])
    # A package with maintainer scripts stays known to dpkg until purged.
    purged = output(["dpkg", "--purge", "sensor-tilt"])
    status = package_status()
    tally.report("dpkg --purge leaves dpkg knowing nothing of it",
                 [] if purged.returncode == 0 and status == "" else [("status", "", status)])


def package_status():
    """dpkg's status of sensor-tilt, empty where dpkg knows nothing of it."""
    return output(["dpkg-query", "--show", "--showformat=${Status}", "sensor-tilt"]).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build tree to package")
    parser.add_argument("--architecture", required=True)
    parser.add_argument("--install", action="store_true", help="install, run and remove the package")
    parser.add_argument("--process-cases")
    parser.add_argument("--fakenect", nargs=2, metavar=("LIBRARY_PATH", "RECORDING"))
    parser.add_argument("--usb-cases")
    parser.add_argument("--umockdev-wrapper")
    options = parser.parse_args()

    for old in glob.glob(os.path.join(options.build, "package", "*.deb")):
        os.unlink(old)
    made = output(["cpack", "-G", "DEB"], cwd=options.build)
    debs = glob.glob(os.path.join(options.build, "package", "*.deb"))
    tally = Tally()
    expected = "sensor-tilt_*_%s.deb" % options.architecture
    if made.returncode != 0 or len(debs) != 1 or not fnmatch.fnmatch(os.path.basename(debs[0]), expected):
        tally.report("cpack makes one package, %s" % expected, [("cpack", expected, (debs, made.stderr))])
        return tally.finish()
    options.deb = debs[0]
    check_package(tally, options.deb, options.architecture)
    if options.install:
        # Installing changes the machine: only as root, as in CI, and never
        # over a sensor-tilt someone installed. CI must not pass without it.
        reason = None
        if os.geteuid() != 0:
            reason = "installing the package needs root"
        elif package_status() not in ("", "unknown ok not-installed"):
            reason = "sensor-tilt is installed on this machine already, and the test will not replace it"
        if reason is None:
            run_installed(tally, options)
        elif os.environ.get("CI") == "true":
            tally.report("the package is installed and run", [("install", "done", "not done: " + reason)])
        else:
            print("not installed: %s" % reason)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
