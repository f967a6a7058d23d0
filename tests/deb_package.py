#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Makes the Debian package with CPack and checks it as a user meets it.

Always: its files, exactly; its Depends, as dpkg-shlibdeps found them; that
lintian reports no error and, pedantic, no lack of hardening; and that its
programs and runtime are hardened as Debian hardens its packages, as
hardening-check (devscripts) reads them. With --install (as root, on a
machine where sensor-tilt is not installed already; in CI it must be so):
dpkg -i, the installed program run on emulated USB buses (umockdev): an
empty one, and the sensors of the USB case table; the
installed manual page read with man -l,
dpkg -r, and nothing of the package left behind.
"""

import argparse
import fnmatch
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

from case_report import Tally

FILES = [
    "./usr/bin/sensor-tilt",
    "./usr/lib/sensor-tilt/libsensor-tilt-libusb.so",
    "./usr/lib/udev/rules.d/70-sensor-tilt.rules",
    "./usr/share/doc/sensor-tilt/README.md",
    "./usr/share/doc/sensor-tilt/changelog.gz",
    "./usr/share/doc/sensor-tilt/copyright",
    "./usr/share/man/man1/sensor-tilt.1.gz",
]
# What the program and its runtime link to, each from its own package.
DEPENDS = ["libc6", "libusb-1.0-0"]

# lintian's remarks (info tags) that stay, each explained in the README.
# binary-has-unneeded-section: the .comment section, the compiler's name and
# version, which CPack's strip keeps (Debian's own tools remove it).
EXPLAINED_INFO_TAGS = ["binary-has-unneeded-section"]
# The copyright file, machine-readable: the licence of all files, and where
# Debian keeps its full text.
COPYRIGHT_FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
LICENCE = "Apache-2.0"
LICENCE_TEXT = "/usr/share/common-licenses/Apache-2.0"

# What hardening-check must say of each compiled file, item by item. Two of
# its items say nothing here, so they are left to other checks. Stack clash
# protection it finds only in a function whose frame passes a page, and none
# of ours does ("unknown"). Control flow integrity it reads off the ELF
# property the linker sets only when every object linked in has it, and
# Debian 12's C library start files (Scrt1.o, crti.o, crtn.o) have none, so
# no program there has it, /usr/bin/ls included; entry_instructions() looks
# at our code instead.
PROGRAM = "Position Independent Executable: yes"
LIBRARY = "Position Independent Executable: no, regular shared library (ignored)"
HARDENED_ALWAYS = ["Stack protected: yes", "Read-only relocations: yes", "Immediate binding: yes"]
FORTIFIED = "Fortify Source functions: yes"
ELF_FILES = {
    "usr/bin/sensor-tilt": (PROGRAM, [
        FORTIFIED,
        # Its code calls no function the fortified headers check. The one
        # such function it imports, memcpy, GCC itself makes of a loop that
        # copies digits, a call no header sees (lintian ignores memcpy).
        "Fortify Source functions: no, only unprotected functions found!"]),
    # It calls snprintf into a buffer of known size: __snprintf_chk, the
    # proof that the build fortifies.
    "usr/lib/sensor-tilt/libsensor-tilt-libusb.so": (LIBRARY, [FORTIFIED]),
}
COMPILER_MADE_CALLS = {"memcpy", "memmove", "memset"}
# The first instruction of a function that an indirect call may reach, when
# it is built with control-flow protection: endbr64 on x86-64; bti c, or
# paciasp, which is a landing pad too, on 64-bit Arm.
LANDING_PADS = {"amd64": {"f30f1efa": "endbr64"}, "arm64": {"5f2403d5": "bti c", "3f2303d5": "paciasp"}}
RUNTIME_ENTRIES = ["sensor_open", "sensor_tilt", "sensor_close"]


def output(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def package_files(deb):
    listing = output(["dpkg-deb", "--contents", deb]).stdout.splitlines()
    return sorted(line.split()[5] for line in listing if not line.startswith("d"))


def depends(deb):
    field = output(["dpkg-deb", "--field", deb, "Depends"]).stdout.strip()
    return sorted(part.split()[0] for part in field.split(", ")) if field else []


def installed_size(deb):
    """KiB: each file's size rounded up, and one for each folder and link but the package's top one."""
    kib = 0
    for line in output(["dpkg-deb", "--contents", deb]).stdout.splitlines():
        mode, _, size, _, _, path = line.split(None, 5)
        if path.split(" -> ")[0] == "./":
            continue
        kib += 1 if mode[0] in "dl" else (int(size) + 1023) // 1024
    return str(kib)


def control_members(deb):
    tar = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True, check=True).stdout
    return sorted(subprocess.run(["tar", "-t"], input=tar, capture_output=True, check=True).stdout.decode().split())


def package_file(deb, path):
    """The bytes of one file of the package, unpacked."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    return subprocess.run(["tar", "-xO", "." + path], input=tar, capture_output=True).stdout


def copyright_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each a dict of its fields' first lines and the
    lines that continue them."""
    paragraphs = []
    for block in text.strip().split("\n\n"):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and name:
                fields[name].append(line.strip())
            else:
                name, _, value = line.partition(":")
                fields[name] = [value.strip()]
        paragraphs.append(fields)
    return paragraphs


def check_copyright(tally, deb):
    text = package_file(deb, "/usr/share/doc/sensor-tilt/copyright").decode("utf-8", "replace")
    paragraphs = copyright_paragraphs(text)
    header = paragraphs[0] if paragraphs else {}
    files = [p for p in paragraphs if p.get("Files", [None])[0] == "*"]
    licences = [p for p in paragraphs if "Files" not in p and p.get("License", [None])[0] == LICENCE]
    tally.compare("the copyright file is machine-readable and licenses every file under %s" % LICENCE, [
        ("format", COPYRIGHT_FORMAT, "Format: " + header.get("Format", [""])[0]),
        ("Files *", [LICENCE], [p.get("License", [None])[0] for p in files]),
        ("licence", 1, len(licences)),
        ("pointer", True, any('"%s"' % LICENCE_TEXT in " ".join(p["License"]) for p in licences)),
    ])


def check_manual_page(tally, deb):
    """The manual page describes the program the package installs, at the package's version."""
    version = output(["dpkg-deb", "--field", deb, "Version"]).stdout.strip()
    page = gzip.decompress(package_file(deb, "/usr/share/man/man1/sensor-tilt.1.gz")).decode()
    changelog = gzip.decompress(package_file(deb, "/usr/share/doc/sensor-tilt/changelog.gz")).decode()
    title = next((line for line in page.splitlines() if line.startswith(".TH ")), "")
    tally.compare("the manual page and the changelog are of the package's version, %s" % version, [
        ("page", '"sensor-tilt %s"' % version, re.search(r'"sensor-tilt [^"]*"', title).group(0)
         if re.search(r'"sensor-tilt [^"]*"', title) else title),
        ("changelog", "sensor-tilt (%s)" % version, changelog.split(" unstable", 1)[0])])
    tally.compare("the manual page describes the installed program, which drives the sensor through libusb",
                  [("libusb", True, "libusb" in page), ("stand-in", False, "stand-in" in page)])


def check_package(tally, deb, architecture):
    name = os.path.basename(deb)
    check_copyright(tally, deb)
    check_manual_page(tally, deb)
    tally.compare("%s holds the program, its runtime, the udev rule and its documents, and nothing else" % name,
                  [("files", FILES, package_files(deb))])
    tally.compare("%s depends on the libraries it links to" % name, [("Depends", DEPENDS, depends(deb))])
    tally.compare("%s says the size its files take, whatever the file system it was built on" % name,
                  [("Installed-Size", installed_size(deb),
                    output(["dpkg-deb", "--field", deb, "Installed-Size"]).stdout.strip())])
    tally.compare("%s has no maintainer scripts, only its control file and checksums" % name,
                  [("control", ["./", "./control", "./md5sums"], control_members(deb))])
    got = output(["dpkg-deb", "--field", deb, "Architecture"]).stdout.strip()
    tally.compare("%s is for %s" % (name, architecture), [("arch", architecture, got)])
    fields = output(["dpkg-deb", "--field", deb, "Section", "Priority", "Maintainer", "Homepage"]).stdout
    missing = [f for f in ("Section", "Priority", "Maintainer", "Homepage") if f + ":" not in fields]
    tally.compare("%s names its section, priority, maintainer and homepage" % name, [("missing", [], missing)])
    lint = output(["lintian", "--display-info", "--pedantic", "--tag-display-limit", "0", deb])
    hints = [match.groups() for match in
             re.finditer(r"^([A-Z]): sensor-tilt(?: \[[^\]]*\])?(?: [a-z]+)?: (\S+)(.*)$", lint.stdout, re.M)]
    # Errors, warnings and the pedantic ones; I is a remark, O one overridden.
    errors = [kind + ": " + tag + rest for kind, tag, rest in hints if kind in "EWP"]
    tally.compare("lintian reports no error and no warning in %s" % name, [("lintian", [], errors)])
    infos = sorted(set(tag for kind, tag, rest in hints if kind == "I"))
    tally.compare("lintian's remarks on %s are the ones the README explains" % name,
                  [("info", sorted(EXPLAINED_INFO_TAGS), infos)])
    hardening = [tag + rest for kind, tag, rest in hints if tag.startswith("hardening-")]
    tally.compare("lintian, pedantic, finds no lack of hardening in %s" % name, [("lintian", [], hardening)])
    check_hardening(tally, deb, architecture)


def check_hardening(tally, deb, architecture):
    """hardening-check's verdicts on the package's compiled files, and our code's landing pads."""
    if not shutil.which("hardening-check"):
        tally.report("hardening-check is at hand", [("needs", "devscripts", "no hardening-check")])
        return
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        found = sorted(os.path.relpath(os.path.join(folder, name), root)
                       for folder, _, names in os.walk(root) for name in names
                       if open(os.path.join(folder, name), "rb").read(4) == b"\x7fELF")
        tally.compare("the compiled files of the package are the program, the runtime and its helper",
                      [("ELF", sorted(ELF_FILES), found)])
        for path in found:
            if path not in ELF_FILES:
                continue
            kind, fortify = ELF_FILES[path]
            verdicts, unprotected = hardening_verdicts(os.path.join(root, path))
            got = [line for line in verdicts if not line.startswith(("Stack clash protection:",
                                                                      "Control flow integrity:"))]
            fortified = next((line for line in got if line.startswith("Fortify Source functions:")), "none")
            wanted = [kind] + HARDENED_ALWAYS + [fortified if fortified in fortify else fortify[0]]
            checks = [("verdicts", sorted(wanted), sorted(got))]
            if fortified.startswith("Fortify Source functions: no") and not unprotected <= COMPILER_MADE_CALLS:
                checks.append(("unchecked", sorted(COMPILER_MADE_CALLS), sorted(unprotected)))
            tally.compare("hardening-check finds %s hardened (%s)" % (path, architecture), checks)
        library = os.path.join(root, "usr/lib/sensor-tilt/libsensor-tilt-libusb.so")
        if os.path.exists(library):
            pads = LANDING_PADS.get(architecture, {})
            starts = entry_instructions(library, RUNTIME_ENTRIES)
            got = {name: pads.get(start, start) for name, start in starts.items()}
            tally.report("the runtime's entries begin with a landing pad for indirect calls (%s)" % architecture,
                         [] if pads and all(start in pads for start in starts.values()) and
                         sorted(starts) == sorted(RUNTIME_ENTRIES) else
                         [("entries", {name: "/".join(pads.values()) for name in RUNTIME_ENTRIES}, got)])


def hardening_verdicts(path):
    """hardening-check's verdict lines ("item: verdict"), and the functions it found unprotected."""
    report = output(["hardening-check", "--verbose", path]).stdout
    verdicts, unprotected = [], set()
    for line in report.splitlines():
        if line.startswith("\tunprotected: "):
            unprotected.add(line.split(": ", 1)[1])
        elif line.startswith(" ") and ": " in line:
            verdict = line.strip()
            if verdict.startswith(FORTIFIED):
                verdict = FORTIFIED  # "yes (some protected functions found)" too
            verdicts.append(verdict)
    return verdicts, unprotected


def entry_instructions(path, names):
    """The first four bytes, in hex, of each named function the shared library exports."""
    sections = output(["readelf", "--wide", "--section-headers", path]).stdout
    spans = [(int(address, 16), int(offset, 16), int(size, 16)) for address, offset, size in
             re.findall(r"\]\s+\S+\s+PROGBITS\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)", sections)]
    starts = {}
    with open(path, "rb") as elf:
        for line in output(["readelf", "--wide", "--dyn-syms", path]).stdout.splitlines():
            fields = line.split()
            if len(fields) < 8 or fields[3] != "FUNC" or fields[7] not in names:
                continue
            address = int(fields[1], 16)
            for start, offset, size in spans:
                if start <= address < start + size:
                    elf.seek(offset + address - start)
                    starts[fields[7]] = elf.read(4).hex()
    return starts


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
        runs = []
        if options.umockdev_wrapper:
            # An empty emulated bus, never the machine's.
            runs.append(("the case table on an empty bus", {},
                         [options.umockdev_wrapper, "/usr/bin/python3", options.on_empty_bus,
                          sys.executable, options.process_cases, "--program", "/usr/bin/sensor-tilt",
                          "--runtime", "libusb", "--suite", "table"]))
            runs.append(("the emulated USB bus's cases", {},
                         [options.umockdev_wrapper, "/usr/bin/python3", options.usb_cases,
                          "--program", "/usr/bin/sensor-tilt"]))
        elif os.environ.get("CI") == "true":
            tally.report("the installed program is run", [("runs", "done", "not done: umockdev is missing")])
        else:
            print("the installed program is not run: umockdev is missing, and the machine's own bus is no place"
                  " for a test")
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
    # Its files, and the folders of its own; the others (/usr/lib/udev) are
    # shared with other packages.
    left = [path.rstrip("/") for path in paths if path.rstrip("/") and os.path.lexists(path.rstrip("/"))
            and (not path.endswith("/") or "sensor-tilt" in path)]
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
    parser.add_argument("--usb-cases")
    parser.add_argument("--on-empty-bus", help="the tests' script that runs a command on an empty emulated bus")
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
