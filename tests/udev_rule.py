#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the package's udev rule against the runtime and against udev.

Usage: udev_rule.py --rule RULES --devices sensor_devices.h --suite table
       udev_rule.py --rule RULES --devices sensor_devices.h --suite udev
                    [--installed-as NAME] [--udevadm PATH] [--umockdev-run PATH] [--unshare PATH]
       udev_rule.py --rule FIRMWARE_RULES --suite firmware
                    [--installed-as NAME] [--udevadm PATH] [--umockdev-run PATH] [--unshare PATH]

table: the products the rule tags are exactly the ones the runtime's table
says it opens to move the motor (its motor and audio parts), and the rule
grants each of them the uaccess tag, for the person at the seat, and the
group plugdev with mode 0660, for the users an administrator puts in it
(ssh, headless and script use): no owner, and never a mode that lets
everyone in.

udev: udevadm test, the debugging front end of the rules engine
systemd-udevd runs, reads the rule (with the seat rules that act on the
tag, 71-seat.rules and 73-seat-late.rules, from this machine's systemd) and
handles emulated devices (umockdev): each of the sensor's devices, another
vendor's device with the same product id and a device's interface. It must
log no complaint about the rule, and exactly the devices the runtime opens
must come out tagged uaccess and seat, with the uaccess builtin queued, the
step that gives the seated user an ACL, and with their node given to this
machine's plugdev group, mode 0660, as udev logs it; every other device
untouched. A copy of the rule with an unknown
key must draw a complaint, or the check of the complaints would be deaf.

firmware: the same, for the rule that has systemd start the firmware upload
(sensor-tilt-firmware@.service): udev asks for the unit's instance named
after the device's kernel name for the audio device in its boot state (one
interface) of a 1473 (under its hub 045e:02c2) and of each Kinect for
Windows audio id, and asks for nothing, and tags nothing, for one running
its firmware, a 1414's audio device (the same id under the sensor's own
hub), another vendor's device with the same ids, an interface, the camera
and the hub.

udevadm test writes udev's database and device links and sets the device
node's permissions, as udevd would. It runs in a mount namespace of its
own: /dev, /run and /sys are empty there, and the only rules are ours and
the seat rules, so nothing of this machine's devices, rules or udev state is
read or changed. Without root it needs an unprivileged user namespace.
"""

import argparse
import grp
import os
import re
import shutil
import subprocess
import sys
import tempfile

from case_report import Tally, skip

SEAT_RULES = ["71-seat.rules", "73-seat-late.rules"]
SYSTEM_RULES = "/usr/lib/udev/rules.d"
OPENED_PARTS = ("motor", "audio")
TAGGED = ({"seat", "uaccess"}, ["uaccess"])
UNTAGGED = (set(), [])
PART_NAMES = {"motor": "motor device", "audio": "audio device", "other": "camera or hub"}
# What the rule assigns each device the runtime opens: the seat's user, and the plugdev group.
GRANTS = [("GROUP", "=", "plugdev"), ("MODE", "=", "0660"), ("TAG", "+=", "uaccess")]

# Run as "sh -c ISOLATE sh FOLDER COMMAND...", inside a mount namespace of
# its own: FOLDER holds the rules (rules/) and an empty folder for /dev.
ISOLATE = r"""
set -e
folder=$1; shift
mkdir "$folder/dev"
for node in null zero urandom; do
    touch "$folder/dev/$node"
    mount -n --bind "/dev/$node" "$folder/dev/$node"
done
mount -n --rbind "$folder/dev" /dev
mount -n -t tmpfs -o mode=755 tmpfs /run
mount -n -t tmpfs -o mode=755 tmpfs /sys
for rules in /etc/udev/rules.d /usr/local/lib/udev/rules.d /lib/udev/rules.d; do
    if [ -d "$rules" ]; then mount -n -t tmpfs -o mode=755 tmpfs "$rules"; fi
done
mount -n --bind "$folder/rules" /usr/lib/udev/rules.d
exec "$@"
"""


def strip_comments(text):
    return re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)


def read_table(path):
    """The runtime's vendor id and its table of (product id, part), from the header."""
    text = strip_comments(open(path).read())
    vendor = re.search(r"sensor_vendor\s*=\s*0x([0-9A-Fa-f]{4})\b", text)
    table = re.search(r"sensor_devices\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if not vendor or not table:
        return None, []
    entries = re.findall(r"\{\s*0x([0-9A-Fa-f]{4})\s*,\s*SensorPart::(\w+)\s*\}", table.group(1))
    return vendor.group(1).lower(), [(product.lower(), part) for product, part in entries]


PAIR = re.compile(r'\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(?:,|$)')


def read_rules(path):
    """The rule file as udev splits it: (line number, [(key, operator, value)]) for each
    rule, or (line number, None) for a line this reader cannot split."""
    rules = []
    lines = open(path).read().split("\n")
    number = 0
    while number < len(lines):
        start, text = number + 1, lines[number]
        while text.endswith("\\") and number + 1 < len(lines):
            number += 1
            text = text[:-1] + lines[number]
        number += 1
        if not text.strip() or text.lstrip().startswith("#"):
            continue
        pairs, position = [], 0
        while position < len(text):
            match = PAIR.match(text, position)
            if not match:
                pairs = None
                break
            pairs.append(match.groups()[:3])
            position = match.end()
        rules.append((start, pairs))
    return rules


def check_table(tally, options):
    vendor, table = read_table(options.devices)
    opened = sorted(product for product, part in table if part in OPENED_PARTS)
    tally.report("the runtime's device table can be read", [] if vendor and opened else
                 [("table", "a vendor id and motor or audio parts", (vendor, table))])
    rules = read_rules(options.rule)
    tally.report("every line of the rule is a comment or a list of key, operator and quoted value",
                 [("line %d" % number, "KEY==\"value\", ...", "unreadable") for number, pairs in rules
                  if pairs is None])
    rules = [(number, pairs) for number, pairs in rules if pairs is not None]

    # What the rule grants and to what: each rule matches one product of
    # one vendor's USB devices, and assigns the uaccess tag, the plugdev
    # group and mode 0660, and nothing else.
    expected_matches = {("SUBSYSTEM", "==", "usb"), ("ENV{DEVTYPE}", "==", "usb_device"),
                        ("ATTR{idVendor}", "==", vendor or "")}
    tagged, shape = [], []
    for number, pairs in rules:
        products = [value for key, op, value in pairs if key == "ATTR{idProduct}" and op == "=="]
        assignments = [(key, op, value) for key, op, value in pairs if op not in ("==", "!=")]
        matches = {pair for pair in pairs if pair[1] in ("==", "!=") and pair[0] != "ATTR{idProduct}"}
        if sorted(assignments) != GRANTS:
            shape.append(("line %d" % number, GRANTS, sorted(assignments)))
        if matches != expected_matches or len(products) != 1:
            shape.append(("line %d" % number, sorted(expected_matches) + [("ATTR{idProduct}", "==", "....")],
                          sorted(matches) + [("ATTR{idProduct}", "==", p) for p in products]))
        tagged += products
    tally.report("each rule matches one product of vendor %s's USB devices and only adds the uaccess tag, the "
                 "plugdev group and mode 0660" % vendor, shape)

    if sorted(tagged) == opened:
        tally.report("the rule tags exactly the devices the runtime opens to move the motor", [])
        return
    parts = dict(table)
    print("  %-8s  %-24s  %s" % ("product", "the runtime opens it", "the rule tags it"))
    for product in sorted(set(tagged) | set(opened) | set(parts)):
        opens = "yes (%s)" % parts[product] if product in opened else "no (%s)" % parts.get(product, "not listed")
        tags = {0: "no", 1: "yes"}.get(tagged.count(product), "%d times" % tagged.count(product))
        mark = "" if (product in opened) == (tagged.count(product) == 1) else "   <-- differs"
        print("  %-8s  %-24s  %s%s" % (product, opens, tags, mark))
    tally.report("the rule tags exactly the devices the runtime opens to move the motor",
                 [("products", opened, sorted(tagged))])


def record(syspath, properties, attributes):
    """A device in umockdev's record format: its sysfs path, uevent properties and attributes."""
    lines = ["P: " + syspath] + ["E: %s=%s" % item for item in properties]
    lines += ["A: %s=%s\\n" % item for item in attributes]
    return "\n".join(lines) + "\n"


def usb_device(syspath, vendor, product, devnum):
    # As the kernel announces a USB device: its node's name and numbers.
    return record(syspath, [("DEVNAME", "bus/usb/001/%03d" % devnum), ("DEVTYPE", "usb_device"),
                            ("PRODUCT", "%x/%x/100" % (int(vendor, 16), int(product, 16))),
                            ("BUSNUM", "001"), ("DEVNUM", "%03d" % devnum),
                            ("MAJOR", "189"), ("MINOR", str(devnum - 1)), ("SUBSYSTEM", "usb")],
                  [("idVendor", vendor), ("idProduct", product), ("busnum", "1"), ("devnum", str(devnum))])


def udev_cases(vendor, table):
    """(name, umockdev description, sysfs path to handle, expected (tags, builtins run))."""
    device = "/devices/pci0000:00/0000:00:14.0/usb1/1-1"
    cases = [("%s:%s (a sensor's %s)" % (vendor, product, PART_NAMES.get(part, part)),
              usb_device(device, vendor, product, 2), device, TAGGED if part in OPENED_PARTS else UNTAGGED)
             for product, part in table]
    opened = [product for product, part in table if part in OPENED_PARTS]
    if opened:
        other_vendor = "04b4" if vendor != "04b4" else "1d6b"
        cases.append(("%s:%s (another vendor's, with a sensor part's product id)" % (other_vendor, opened[0]),
                      usb_device(device, other_vendor, opened[0], 2), device, UNTAGGED))
        interface = device + "/1-1:1.0"
        cases.append(("interface 0 of %s:%s (no device node of its own)" % (vendor, opened[-1]),
                      usb_device(device, vendor, opened[-1], 2) + "\n" +
                      record(interface, [("DEVTYPE", "usb_interface"), ("SUBSYSTEM", "usb"),
                                         ("PRODUCT", "%x/%x/100" % (int(vendor, 16), int(opened[-1], 16))),
                                         ("INTERFACE", "255/0/0")],
                             [("bInterfaceNumber", "00"), ("bInterfaceClass", "ff")]),
                      interface, UNTAGGED))
    return cases


class Isolated:
    """Runs udevadm test on emulated devices, alone with the given rule files."""

    def __init__(self, options, scratch):
        self.options = options
        self.scratch = scratch
        self.unshare = self.unshare_command(options)

    @staticmethod
    def unshare_command(options):
        return [options.unshare, "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])

    def run(self, rules, description, syspath):
        """udevadm's log (stderr) and its report (stdout) on the device at syspath."""
        folder = tempfile.mkdtemp(dir=self.scratch)
        os.mkdir(os.path.join(folder, "rules"))
        for path in rules:
            shutil.copy(path, os.path.join(folder, "rules"))
        devices = os.path.join(folder, "devices.umockdev")
        with open(devices, "w") as out:
            out.write(description)
        command = self.unshare + ["sh", "-c", ISOLATE, "sh", folder,
                                  self.options.umockdev_run, "--device", devices, "--",
                                  self.options.udevadm, "test", "--action=add", "/sys" + syspath]
        return subprocess.run(command, capture_output=True, text=True, timeout=60)


def complaints(log, rule_path):
    """What udev's parser said about the rule file, beyond reading it."""
    return [line for line in log.splitlines() if line.startswith(rule_path + ":")]


def actions(log, rule_path):
    """What the rule file made udev do to the device, as udev logs it (a mode,
    an owner, a program); the tag it adds goes unlogged."""
    return [line for line in log.splitlines() if (" " + rule_path + ":") in line]


def outcome(report):
    """The tags udevadm test gave the device, and the builtins and programs it queued."""
    tags, run = set(), []
    for line in report.splitlines():
        if line.startswith("TAGS="):
            tags = {tag for tag in line[len("TAGS="):].split(":") if tag}
        elif line.startswith("run: "):
            run.append(line[len("run: "):].strip("'"))
    return tags, run


def rule_lines(path):
    """The line of the rule file that matches each product."""
    return {value: number for number, pairs in read_rules(path) if pairs
            for key, op, value in pairs if key == "ATTR{idProduct}" and op == "=="}


def product_of(description):
    """The product id of the first device of a umockdev description."""
    match = re.search(r"^A: idProduct=(\w+)", description, re.M)
    return match.group(1) if match else None


def no_namespace(options):
    """Why no mount namespace can be made here (a plain chroot, whose / is no mount point), or None. One
    keeps udevadm away from this machine's own rules and devices: without it the test cannot run."""
    probe = subprocess.run(Isolated.unshare_command(options) + ["true"], capture_output=True, text=True,
                           timeout=60)
    if probe.returncode == 0:
        return None
    return "no mount namespace can be made here: %s" % (probe.stderr.strip() or probe.returncode)


def check_udev(tally, options):
    vendor, table = read_table(options.devices)
    seat_rules = [os.path.join(SYSTEM_RULES, name) for name in SEAT_RULES]
    missing = [path for path in seat_rules if not os.path.exists(path)]
    tools = [t for t in (options.udevadm, options.umockdev_run, options.unshare) if not shutil.which(t)]
    if missing or tools or not table:
        tally.report("udevadm, umockdev-run, unshare and systemd's seat rules are at hand",
                     [("needs", "udev, umockdev, util-linux, systemd", missing + tools + ([] if table else
                                                                                     [options.devices]))])
        return
    try:
        plugdev = grp.getgrnam("plugdev").gr_gid
    except KeyError:
        tally.report("this machine has a plugdev group, as every Debian has", [("group", "plugdev", "none")])
        return
    missing = no_namespace(options)
    if missing:
        return skip(missing)
    # Under the name it is installed as, which decides when udev reads it.
    rule_name = options.installed_as or os.path.basename(options.rule)
    installed_rule = os.path.join(SYSTEM_RULES, rule_name)
    read = sorted(os.path.join(SYSTEM_RULES, name) for name in [rule_name] + SEAT_RULES)
    with tempfile.TemporaryDirectory() as scratch:
        isolated = Isolated(options, scratch)
        rule_copy = os.path.join(scratch, rule_name)
        shutil.copy(options.rule, rule_copy)
        heard = []
        lines = rule_lines(options.rule)
        for name, description, syspath, expected in udev_cases(vendor, table):
            rule_line = lines.get(product_of(description), 0)
            result = isolated.run([rule_copy] + seat_rules, description, syspath)
            files = sorted(re.findall(r"^Reading rules file: (\S+)$", result.stderr, re.M))
            mismatches = []
            if result.returncode != 0 or files != read:
                mismatches.append(("udevadm", "status 0, reading %s" % read,
                                   "status %d, reading %s: %s" % (result.returncode, files, result.stderr[-600:])))
            heard += [line for line in complaints(result.stderr, installed_rule) if line not in heard]
            got = outcome(result.stdout)
            if got != expected:
                mismatches.append(("tags", sorted(expected[0]), sorted(got[0])))
                mismatches.append(("run", expected[1], got[1]))
            done = [line.split(": ", 1)[-1] for line in actions(result.stderr, installed_rule)]
            granted = [] if expected == UNTAGGED else ["%s:%d GROUP %d" % (installed_rule, rule_line, plugdev),
                                                       "%s:%d MODE 0660" % (installed_rule, rule_line)]
            if done != granted:
                mismatches.append(("actions", granted, done))
            tally.report(("udev tags %s for the seated user, and gives it to plugdev" if expected == TAGGED
                          else "udev leaves %s untagged and as it is") % name, mismatches)
        tally.compare("udev reads the rule without a complaint", [("log", [], heard)])

        # The check above is only as good as udev's voice: a rule it cannot
        # parse must be heard of, at its line.
        with open(rule_copy, "a") as out:
            out.write('SUBSYSTEM=="usb", NO_SUCH_KEY=="x", TAG+="uaccess"\n')
        line = len(open(rule_copy).read().splitlines())
        name, description, syspath, _ = udev_cases(vendor, table)[0]
        result = isolated.run([rule_copy] + seat_rules, description, syspath)
        said = complaints(result.stderr, installed_rule)
        tally.report("udev complains of a rule with an unknown key, at its line",
                     [] if any("%s:%d " % (installed_rule, line) in s for s in said) else
                     [("log", "%s:%d ..." % (installed_rule, line), said or result.stderr[-600:])])


WANTED = "sensor-tilt-firmware@%s.service"
HUB_1473 = ("045e", "02c2")
SENSOR_HUB = ("0409", "005a")  # the internal hub of a 1414 or a Kinect for Windows


def usb_tree(devices):
    """A umockdev description of USB devices, each (kernel name, vendor, product, interfaces), a parent
    listed before its children; the sysfs path of the last."""
    records, path = [], None
    for devnum, (name, vendor, product, interfaces) in enumerate(devices, start=2):
        hubs = [name[:end] for end in range(len(name)) if name[end] == "."]
        path = "/devices/pci0000:00/0000:00:14.0/usb1/" + "/".join(hubs + [name])
        text = usb_device(path, vendor, product, devnum)
        records.append(text + "A: bNumInterfaces= %d\\n\n" % interfaces)
    return "\n".join(records), path


def firmware_cases():
    """(name, umockdev description, sysfs path, the unit udev is to ask for, or None)."""
    cases = []

    def case(name, devices, wanted, syspath=None):
        description, path = usb_tree(devices)
        cases.append((name, description, syspath or path, wanted))

    case("a 1473's audio device in its boot state", [("1-1", *HUB_1473, 1), ("1-1.3", "045e", "02ad", 1)],
         WANTED % "1-1.3")
    case("a 1473's audio device behind a hub of the machine's", [("1-2", "05e3", "0610", 1),
                                                                ("1-2.4", *HUB_1473, 1),
                                                                ("1-2.4.3", "045e", "02ad", 1)], WANTED % "1-2.4.3")
    for product in ("02be", "02bb", "02c3"):
        case("a Kinect for Windows' audio device 045e:%s in its boot state" % product,
             [("1-1", *SENSOR_HUB, 1), ("1-1.2", "045e", product, 1)], WANTED % "1-1.2")
    case("a 1473's audio device running its firmware", [("1-1", *HUB_1473, 1), ("1-1.3", "045e", "02ad", 2)], None)
    case("a Kinect for Windows' audio device running its firmware",
         [("1-1", *SENSOR_HUB, 1), ("1-1.2", "045e", "02be", 2)], None)
    case("a 1414's audio device in its boot state", [("1-1", *SENSOR_HUB, 1), ("1-1.3", "045e", "02ad", 1)], None)
    case("an 045e:02ad on a port of the root hub", [("1-1", "045e", "02ad", 1)], None)
    case("another vendor's 02be in its boot state", [("1-1", *SENSOR_HUB, 1), ("1-1.2", "04b4", "02be", 1)], None)
    case("a 1473's camera", [("1-1", *HUB_1473, 1), ("1-1.2", "045e", "02ae", 1)], None)
    case("a 1473's hub", [("1-1", *HUB_1473, 1)], None)
    description, path = usb_tree([("1-1", *HUB_1473, 1), ("1-1.3", "045e", "02ad", 1)])
    interface = path + "/1-1.3:1.0"
    cases.append(("interface 0 of a 1473's audio device in its boot state",
                  description + "\n" + record(interface, [("DEVTYPE", "usb_interface"), ("SUBSYSTEM", "usb"),
                                                          ("PRODUCT", "45e/2ad/100"), ("INTERFACE", "255/0/0")],
                                              [("bInterfaceNumber", "00"), ("bInterfaceClass", "ff")]),
                  interface, None))
    return cases


def wants(report):
    """The systemd units udevadm test says udev asks for, and whether it tagged the device for systemd."""
    units, tagged = [], False
    for line in report.splitlines():
        if line.startswith("SYSTEMD_WANTS="):
            units = line[len("SYSTEMD_WANTS="):].split()
        elif line.startswith("TAGS="):
            tagged = "systemd" in line[len("TAGS="):].split(":")
    return units, tagged


def check_firmware_rule(tally, options):
    tools = [t for t in (options.udevadm, options.umockdev_run, options.unshare) if not shutil.which(t)]
    if tools:
        tally.report("udevadm, umockdev-run and unshare are at hand", [("needs", "udev, umockdev, util-linux",
                                                                         tools)])
        return None
    missing = no_namespace(options)
    if missing:
        return skip(missing)
    rule_name = options.installed_as or os.path.basename(options.rule)
    installed_rule = os.path.join(SYSTEM_RULES, rule_name)
    with tempfile.TemporaryDirectory() as scratch:
        isolated = Isolated(options, scratch)
        rule_copy = os.path.join(scratch, rule_name)
        shutil.copy(options.rule, rule_copy)
        heard = []
        for name, description, syspath, wanted in firmware_cases():
            result = isolated.run([rule_copy], description, syspath)
            heard += [line for line in complaints(result.stderr, installed_rule) if line not in heard]
            expected = ([wanted], True) if wanted else ([], False)
            got = wants(result.stdout)
            mismatches = [] if result.returncode == 0 else [("udevadm", "status 0", "status %d: %s" % (
                result.returncode, result.stderr[-600:]))]
            if got != expected:
                mismatches.append(("wants", expected, got))
            tally.report(("udev asks systemd for %s for %s" % (wanted, name)) if wanted else
                         ("udev asks systemd for nothing for %s" % name), mismatches)
        tally.compare("udev reads the rule without a complaint", [("log", [], heard)])
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rule", required=True)
    parser.add_argument("--installed-as", help="the rule's file name where it is installed (default: its own)")
    parser.add_argument("--devices", help="the runtime's sensor_devices.h (table, udev)")
    parser.add_argument("--suite", choices=("table", "udev", "firmware"), required=True)
    parser.add_argument("--udevadm", default="udevadm")
    parser.add_argument("--umockdev-run", default="umockdev-run")
    parser.add_argument("--unshare", default="unshare")
    options = parser.parse_args()
    tally = Tally()
    if options.suite == "table":
        check_table(tally, options)
    elif options.suite == "firmware":
        skipped = check_firmware_rule(tally, options)
        if skipped is not None:
            return skipped
    else:
        skipped = check_udev(tally, options)
        if skipped is not None:
            return skipped
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
