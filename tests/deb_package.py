#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the Debian package that dpkg-buildpackage made, as a user and
Debian's tools meet it: its files and their modes, exactly; its Depends,
as dh_shlibdeps read them; that the libusb build dependency is the release
of the newest libusb function it calls; no maintainer scripts; that
lintian, pedantic and experimental tags included, names no tag but the
overridden ones the package explains; that its AppStream metadata is valid
and names the devices the runtime opens; that its programs and runtime are
hardened as Debian hardens its packages, as hardening-check (devscripts)
reads them; the manual page, the changelog and the copyright file; and the
udev rule's place. Its installed-package tests are autopkgtest's
(installed_package.py).
"""

import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

import udev_rule
from case_report import Tally

# Each entry of the package: its mode and path. Folders and documents are
# 0755 and 0644, the programs 0755; the runtime is a library, read, not run.
ENTRIES = [
    ("drwxr-xr-x", "./"),
    ("drwxr-xr-x", "./lib/"),
    ("drwxr-xr-x", "./lib/systemd/"),
    ("drwxr-xr-x", "./lib/systemd/system/"),
    ("-rw-r--r--", "./lib/systemd/system/sensor-tilt-firmware@.service"),
    ("drwxr-xr-x", "./lib/udev/"),
    ("drwxr-xr-x", "./lib/udev/rules.d/"),
    ("-rw-r--r--", "./lib/udev/rules.d/70-sensor-tilt-firmware.rules"),
    ("-rw-r--r--", "./lib/udev/rules.d/70-sensor-tilt.rules"),
    ("drwxr-xr-x", "./usr/"),
    ("drwxr-xr-x", "./usr/bin/"),
    ("-rwxr-xr-x", "./usr/bin/sensor-tilt"),
    ("-rwxr-xr-x", "./usr/bin/sensor-tilt-firmware"),
    ("drwxr-xr-x", "./usr/lib/"),
    ("drwxr-xr-x", "./usr/lib/sensor-tilt/"),
    ("-rw-r--r--", "./usr/lib/sensor-tilt/libsensor-tilt-libusb.so"),
    ("drwxr-xr-x", "./usr/share/"),
    ("drwxr-xr-x", "./usr/share/doc/"),
    ("drwxr-xr-x", "./usr/share/doc/sensor-tilt/"),
    ("-rw-r--r--", "./usr/share/doc/sensor-tilt/README.md.gz"),
    ("-rw-r--r--", "./usr/share/doc/sensor-tilt/changelog.Debian.gz"),
    ("-rw-r--r--", "./usr/share/doc/sensor-tilt/copyright"),
    ("drwxr-xr-x", "./usr/share/lintian/"),
    ("drwxr-xr-x", "./usr/share/lintian/overrides/"),
    ("-rw-r--r--", "./usr/share/lintian/overrides/sensor-tilt"),
    ("drwxr-xr-x", "./usr/share/man/"),
    ("drwxr-xr-x", "./usr/share/man/man1/"),
    ("-rw-r--r--", "./usr/share/man/man1/sensor-tilt-firmware.1.gz"),
    ("-rw-r--r--", "./usr/share/man/man1/sensor-tilt.1.gz"),
    ("drwxr-xr-x", "./usr/share/metainfo/"),
    ("-rw-r--r--", "./usr/share/metainfo/org.example.sensor_tilt.metainfo.xml"),
]
# The AppStream metadata, by which software centres offer the package for
# a sensor plugged in: its modaliases name the devices the runtime opens.
METAINFO = "/usr/share/metainfo/org.example.sensor_tilt.metainfo.xml"
OPENED_PARTS = ("motor", "audio")
# What the program and its runtime link to, each from its own package.
DEPENDS = ["libc6", "libusb-1.0-0"]
# On armhf the ARM EABI's unwinding routines, which every C++ function's
# unwind table names, come from libgcc_s: the package links the GCC runtime
# library rather than a copy of it (SENSOR_TILT_STATIC_CXX_RUNTIME=OFF).
DEPENDS_ON = {"armhf": ["libc6", "libgcc-s1", "libusb-1.0-0"]}
# The udev rule tags the devices for systemd-logind, whose seat rules read
# the tag in this file; udev reads the rules of every folder in the order of
# their names.
SEAT_RULES = "73-seat-late.rules"
FIRMWARE_RULE = "70-sensor-tilt-firmware.rules"

# lintian's tags that stay, overridden in debian/sensor-tilt.lintian-overrides,
# each with its reason there and in docs/packaging.md: the first upload's
# changelog entry closes no ITP bug, as none is filed yet.
OVERRIDDEN_TAGS = ["initial-upload-closes-no-bugs"]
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
    # It prints with printf and snprintf: __printf_chk and __snprintf_chk.
    "usr/bin/sensor-tilt-firmware": (PROGRAM, [FORTIFIED]),
    # It calls snprintf into a buffer of known size: __snprintf_chk, the
    # proof that the build fortifies.
    "usr/lib/sensor-tilt/libsensor-tilt-libusb.so": (LIBRARY, [FORTIFIED]),
}
COMPILER_MADE_CALLS = {"memcpy", "memmove", "memset"}
# The first instruction of a function that an indirect call may reach, when
# it is built with control-flow protection: endbr64 on x86-64, endbr32 on
# 32-bit x86; bti c, or paciasp, which is a landing pad too, on 64-bit Arm.
# 32-bit Arm has no such protection (None): nothing to look for there.
LANDING_PADS = {"amd64": {"f30f1efa": "endbr64"}, "i386": {"f30f1efb": "endbr32"},
                "arm64": {"5f2403d5": "bti c", "3f2303d5": "paciasp"}, "armhf": None}
RUNTIME_ENTRIES = ["sensor_open", "sensor_tilt", "sensor_close"]


def output(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def package_entries(deb):
    """Each entry of the package's files: mode, owner and path (a link's target left out)."""
    listing = output(["dpkg-deb", "--contents", deb]).stdout.splitlines()
    entries = []
    for line in listing:
        mode, owner, _, _, _, path = line.split(None, 5)
        entries.append((mode, owner, path.split(" -> ")[0]))
    return sorted(entries, key=lambda entry: entry[2])


def depends(deb):
    field = output(["dpkg-deb", "--field", deb, "Depends"]).stdout.strip()
    return sorted(part.split()[0] for part in field.split(", ")) if field else []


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
    """The manual page describes the program the package installs, at its upstream version (the package's
    version less its Debian revision)."""
    version = output(["dpkg-deb", "--field", deb, "Version"]).stdout.strip()
    upstream = version.split(":", 1)[-1].rsplit("-", 1)[0]
    page = gzip.decompress(package_file(deb, "/usr/share/man/man1/sensor-tilt.1.gz")).decode()
    changelog = gzip.decompress(package_file(deb, "/usr/share/doc/sensor-tilt/changelog.Debian.gz")).decode()
    title = next((line for line in page.splitlines() if line.startswith(".TH ")), "")
    tally.compare("the manual page is of the upstream version %s, the changelog of the package's, %s" %
                  (upstream, version), [
        ("page", '"sensor-tilt %s"' % upstream, re.search(r'"sensor-tilt [^"]*"', title).group(0)
         if re.search(r'"sensor-tilt [^"]*"', title) else title),
        ("changelog", "sensor-tilt (%s)" % version, changelog.split(" unstable", 1)[0])])
    tally.compare("the manual page describes the installed program, which drives the sensor through libusb",
                  [("libusb", True, "libusb" in page), ("stand-in", False, "stand-in" in page)])
    entries = set(path for _, _, path in package_entries(deb))
    named = page_paths(page)
    tally.compare("the paths the manual page's FILES and SEE ALSO name are the package's, as dpkg -S finds them",
                  [("named", True, bool(named)),
                   ("unknown", [], [path for path in named if "." + path not in entries])])


def page_paths(page):
    """The absolute paths a manual page gives as the headings of its FILES, and in italics in its SEE
    ALSO, unescaped."""
    paths, section, previous = [], None, ""
    for line in page.splitlines():
        if line.startswith(".SH "):
            section = line[4:].strip().strip('"')
        elif re.match(r"\.IR? /", line) and (section == "SEE ALSO" or section == "FILES" and previous == ".TP"):
            paths.append(line.split()[1].replace("\\-", "-"))
        previous = line
    return paths


def check_udev_rule(tally, deb, rule_source):
    """The rule is the source's, where udev reads it, sorting before the seat rules."""
    installed = [path for _, _, path in package_entries(deb) if re.match(r"\./(usr/)?lib/udev/rules\.d/.", path)
                 and not path.endswith("/" + FIRMWARE_RULE)]
    with open(rule_source, "rb") as f:
        source = f.read()
    name = os.path.basename(installed[0]) if len(installed) == 1 else None
    tally.compare("the package's udev rule is %s, sorting before %s" % (os.path.basename(rule_source), SEAT_RULES), [
        ("rules", 1, len(installed)),
        ("bytes", source, package_file(deb, installed[0][1:]) if name else None),
        ("order", [name, SEAT_RULES], sorted([name or "", SEAT_RULES]))])
    # The rule that has systemd start the firmware upload, beside it.
    firmware_source = os.path.join(os.path.dirname(rule_source), "sensor-tilt.sensor-tilt-firmware.udev")
    with open(firmware_source, "rb") as f:
        wanted = f.read()
    tally.compare("the package's firmware upload rule is %s, as %s" % (os.path.basename(firmware_source),
                                                                        FIRMWARE_RULE),
                  [("bytes", wanted, package_file(deb, "/lib/udev/rules.d/" + FIRMWARE_RULE))])


def check_metainfo(tally, deb, devices):
    """The metainfo file is valid AppStream, under licences AppStream takes, and provides the modalias of
    each device the runtime opens, and no other."""
    vendor, table = udev_rule.read_table(devices)
    wanted = sorted("usb:v%sp%sd*" % (vendor.upper(), product.upper()) for product, part in table
                    if part in OPENED_PARTS)
    data = package_file(deb, METAINFO)
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        tally.report("%s is well-formed XML" % METAINFO, [("XML", "well-formed", str(error))])
        return
    tally.compare("the metainfo file provides the modalias of each device the runtime opens, and no other", [
        ("table", True, bool(wanted)),
        ("modalias", wanted, sorted(element.text for element in root.iterfind("provides/modalias"))),
        ("binary", ["sensor-tilt"], [element.text for element in root.iterfind("provides/binary")]),
        ("licences", ["Apache-2.0 OR FSFAP", "Apache-2.0"], [root.findtext("metadata_license"), root.findtext("project_license")])])
    if not shutil.which("appstreamcli"):
        tally.report("appstreamcli is at hand", [("needs", "appstream", "no appstreamcli")])
        return
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, os.path.basename(METAINFO))
        with open(path, "wb") as f:
            f.write(data)
        # Not --pedantic: that asks for a list of releases, a second place
        # for the version, which debian/changelog alone holds.
        run = output(["appstreamcli", "validate", "--no-net", "--no-color", path], timeout=60)
    complaints = [line for line in run.stdout.splitlines() if re.match(r"[EWI]: ", line)]
    tally.compare("appstreamcli finds the metainfo file valid, and has no remark on it",
                  [("status", 0, run.returncode), ("remarks", [], complaints)])


def lintian_tags(packages):
    """lintian's tags on the packages, pedantic and experimental ones included, overridden ones too, each as
    (kind, tag, context)."""
    lint = output(["lintian", "--info", "--display-experimental", "--pedantic", "--show-overrides",
                   "--tag-display-limit", "0"] + packages)
    return [match.groups() for match in
            re.finditer(r"^([A-Z]): sensor-tilt(?:-dbgsym)?(?: [a-z]+)?: (\S+) ?(.*)$", lint.stdout, re.M)]


def libusb_imports(deb):
    """The libusb functions the package's compiled files call, as their dynamic symbols name them."""
    names = set()
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        for path in compiled_files(root):
            for line in output(["readelf", "--wide", "--dyn-syms", os.path.join(root, path)]).stdout.splitlines():
                fields = line.split()
                if len(fields) >= 8 and fields[6] == "UND" and fields[7].startswith("libusb_"):
                    names.add(fields[7].split("@")[0])
    return sorted(names)


def libusb_releases(architecture):
    """The libusb release (Debian's version) that brought each function, from the symbols file of the
    machine's libusb-1.0-0 of that architecture."""
    path = output(["dpkg-query", "--control-path", "libusb-1.0-0:%s" % architecture, "symbols"]).stdout.strip()
    releases = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                match = re.match(r"^ (\w+)@\S+ (\S+)", line)
                if match:
                    releases[match.group(1)] = match.group(2)
    return releases


def newer(a, b):
    return subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0


def libusb_build_dependency(control):
    """The version debian/control's Build-Depends asks of libusb-1.0-0-dev, or None."""
    with open(control) as f:
        match = re.search(r"^ libusb-1\.0-0-dev \(>= ([^)]+)\),", f.read(), re.M)
    return match.group(1) if match else None


def check_libusb_release(tally, deb, architecture, control):
    """The build dependency names the libusb release of the newest function the runtime calls: no older,
    whose headers lack it, and no newer, which would keep the package from older releases for nothing.
    A constant (LIBUSB_LOG_CB_GLOBAL) comes with its function."""
    calls = libusb_imports(deb)
    releases = libusb_releases(architecture)
    unknown = [name for name in calls if name not in releases]
    newest = None
    for name in calls:
        if name in releases and (newest is None or newer(releases[name], releases[newest])):
            newest = name
    # The symbols file writes a release as 2:1.0.23~, so that a backport's 2:1.0.23-1~bpo matches too.
    wanted = releases[newest].rstrip("~") if newest else "a libusb function the runtime calls"
    tally.compare("the libusb build dependency is the release of the newest libusb function the runtime calls "
                  "(%s)" % newest, [("calls", [], unknown), ("version", wanted, libusb_build_dependency(control))])


def check_package(tally, deb, dbgsym, architecture, rule_source, devices, control):
    name = os.path.basename(deb)
    check_libusb_release(tally, deb, architecture, control)
    check_copyright(tally, deb)
    check_metainfo(tally, deb, devices)
    check_manual_page(tally, deb)
    check_udev_rule(tally, deb, rule_source)
    tally.compare("%s holds the program, its runtime, the udev rule and its documents, with Debian's modes, "
                  "owned by root" % name,
                  [("entries", [(mode, "root/root", path) for mode, path in ENTRIES], package_entries(deb))])
    tally.compare("%s depends on the libraries it links to" % name,
                  [("Depends", DEPENDS_ON.get(architecture, DEPENDS), depends(deb))])
    tally.compare("%s has no maintainer scripts, only its control file and checksums" % name,
                  [("control", ["./", "./control", "./md5sums"], control_members(deb))])
    got = output(["dpkg-deb", "--field", deb, "Architecture", "Multi-Arch"]).stdout.splitlines()
    tally.compare("%s is for %s, and serves another architecture's packages too" % (name, architecture),
                  [("fields", ["Architecture: %s" % architecture, "Multi-Arch: foreign"], got)])
    fields = output(["dpkg-deb", "--field", deb, "Section", "Priority", "Maintainer", "Homepage"]).stdout
    missing = [f for f in ("Section", "Priority", "Maintainer", "Homepage") if f + ":" not in fields]
    tally.compare("%s names its section, priority, maintainer and homepage" % name, [("missing", [], missing)])
    debug = output(["dpkg-deb", "--field", dbgsym, "Package", "Depends"]).stdout.splitlines()
    debug_files = [path for mode, _, path in package_entries(dbgsym) if not mode.startswith("d")]
    wanted = ["./usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:]) for build_id in build_ids(deb)]
    tally.compare("%s holds the debug information of each compiled file of the package, by its build id" %
                  os.path.basename(dbgsym), [
                      ("fields", ["Package: sensor-tilt-dbgsym", "Depends: sensor-tilt (= %s)" % version(deb)],
                       debug),
                      ("missing", [], sorted(set(wanted) - set(debug_files))),
                      ("ids", len(ELF_FILES), len(wanted))])
    hints = lintian_tags([deb, dbgsym])
    tally.compare("lintian names no tag on %s and its dbgsym package, pedantic and experimental ones included" %
                  name, [("lintian", [], [kind + ": " + tag + " " + rest for kind, tag, rest in hints
                                          if kind != "O"])])
    tally.compare("lintian's tags overridden in %s are the ones docs/packaging.md explains" % name,
                  [("overrides", sorted(OVERRIDDEN_TAGS), sorted(set(tag for kind, tag, _ in hints if kind == "O")))])
    check_hardening(tally, deb, architecture)


def build_ids(deb):
    """The build id of each compiled file of the package, in hex."""
    ids = []
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        for path in compiled_files(root):
            notes = output(["readelf", "--notes", os.path.join(root, path)]).stdout
            ids += re.findall(r"Build ID: ([0-9a-f]+)", notes)
    return ids


def compiled_files(root):
    """The ELF files under root, relative to it."""
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names
                  if not os.path.islink(os.path.join(folder, name))
                  and open(os.path.join(folder, name), "rb").read(4) == b"\x7fELF")


def version(deb):
    return output(["dpkg-deb", "--field", deb, "Version"]).stdout.strip()


def check_hardening(tally, deb, architecture):
    """hardening-check's verdicts on the package's compiled files, and our code's landing pads."""
    if not shutil.which("hardening-check"):
        tally.report("hardening-check is at hand", [("needs", "devscripts", "no hardening-check")])
        return
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        found = compiled_files(root)
        tally.compare("the compiled files of the package are the program and the runtime",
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
        if os.path.exists(library) and LANDING_PADS.get(architecture, {}) is not None:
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", required=True, help="the folder dpkg-buildpackage wrote the packages to")
    parser.add_argument("--architecture", required=True)
    parser.add_argument("--udev-rule", required=True, help="the udev rule in the source tree")
    parser.add_argument("--devices", required=True, help="the runtime's table of devices, sensor_devices.h")
    parser.add_argument("--control", required=True, help="the source's debian/control")
    options = parser.parse_args()

    tally = Tally()
    expected = ["sensor-tilt-dbgsym_*_%s.deb" % options.architecture, "sensor-tilt_*_%s.deb" % options.architecture]
    found = [sorted(glob.glob(os.path.join(options.packages, pattern))) for pattern in expected]
    if [len(packages) for packages in found] != [1, 1]:
        tally.report("dpkg-buildpackage made the package and its dbgsym package",
                     [("packages", expected, sorted(os.listdir(options.packages))
                       if os.path.isdir(options.packages) else "no folder %s" % options.packages)])
        return tally.finish()
    dbgsym, deb = found[0][0], found[1][0]
    check_package(tally, deb, dbgsym, options.architecture, options.udev_rule, options.devices, options.control)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
