# SPDX-License-Identifier: Apache-2.0
"""What every test driver shares: the program's dialogue, how its status
reaches a POSIX parent, the public contract (the statuses the README
promises and the motor's and the runtime's limits), and the tally of a run:
a line for each case, expected and actual side by side where they differ,
and the closing line ctest users know.

The contract is written here as literals, never read from the code it
holds: a status or a limit changed in the runtime's headers must fail a
test, not move the tests with it."""

import ctypes
import os
import pwd
import re
import sys
import tempfile

PROMPT = b"Please enter the tilt angle: "
WORKING = b"Working...\n"
DONE = b"Done.\n"
DIALOGUE = {"prompt": PROMPT, "working": PROMPT + WORKING, "done": PROMPT + WORKING + DONE}

# The libusb runtime's failures as the README's table gives them: the
# 32-bit status, as the program sees it, and the code a POSIX shell sees of
# it (its low byte).
CONTRACT_STATUSES = {
    "no_permission": (-2147024891, 5),        # 0x80070005
    "firmware_missing": (-2147024894, 2),     # 0x80070002
    "library_failed": (-2147024865, 31),      # 0x8007001F
    "motor_not_reachable": (-2147024846, 50),  # 0x80070032
    "tilt_failed": (-2147023779, 93),         # 0x8007045D
    "no_sensor": (-2147023729, 143),          # 0x8007048F
    "timed_out": (-2147023436, 180),          # 0x800705B4
    # The motor's limits: the vendor's runtime's own statuses, so that a script written for Windows reads
    # them the same way.
    "retry": (-2147023659, 213),              # 0x800704D5, ERROR_RETRY
    "too_many_changes": (-2147024840, 56),    # 0x80070038, ERROR_TOO_MANY_CMDS
    "motor_still_moving": (-2147024726, 170),  # 0x800700AA
}
# The program's own codes: success, and standard input that ended.
CONTRACT_OWN_CODES = {"success": 0, "no_input": 1}
# The statuses by name, as the program sees them.
STATUSES = {name: status for name, (status, _) in CONTRACT_STATUSES.items()}

# The limits the README promises, in degrees and seconds.
MOTOR_REACH_DEGREES = 27  # either side of level: a value beyond is clamped
SILENCE_LIMIT = 4.0  # a device that stops answering is given up after this
RETURN_LIMIT = 10.0  # the audio device's return after its firmware upload
OPEN_LIMIT = 10.5  # the whole open, an upload, its return or the wait for another program's included
RUN_LIMIT = 15.0  # a whole run, a firmware upload included

RUNTIME_STATUSES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "runtimes", "libusb",
                                 "runtime_statuses.h")
# A line that defines a status, and the one form the tests read it in.
DEFINES_STATUS = re.compile(r"\s*constexpr\s+sensor_status\s+status_\w+\s*=")
STATUS_DEFINITION = re.compile(r"constexpr sensor_status status_(\w+) = status_of\(0x([0-9A-Fa-f]{1,8})ul\);(?: *//.*)?")


SKIPPED = 77  # what ctest takes for a skip, where a test's SKIP_RETURN_CODE says so


def skip(reason):
    """Says why a test cannot run where it stands, and gives its exit status: a skip, but a failure in
    CI (CI=true), which must run every test."""
    print("skipped: %s" % reason)
    if os.environ.get("CI") == "true":
        print("CI runs every test; a skipped one is a failure")
        return 1
    return SKIPPED


def console_text(text, windows=False):
    """Text as the program writes it: Windows' text mode ends each line with CR LF."""
    return text.replace(b"\n", b"\r\n") if windows else text


def dialogue(reach, windows=False):
    """The program's standard output when it got as far as reach: "prompt", "working" or "done"."""
    return console_text(DIALOGUE[reach], windows)


def standin_calls(tilt=None):
    """The trace the stand-in writes for a run that opened it, and tilted to tilt if given."""
    lines = ["open 2"]
    if tilt is not None:
        lines += ["tilt %d" % tilt, "close"]
    return "".join(line + "\n" for line in lines).encode()


def posix_exit_code(status):
    """What a POSIX parent sees of the program's 32-bit status (signed or not): its low byte, but 1 for a
    failure whose low byte is 0, which would otherwise read as success."""
    bits = status & 0xFFFFFFFF
    if bits & 0x80000000 and bits & 0xFF == 0:
        return 1
    return bits & 0xFF


class StatusTable(dict):
    def __init__(self, path, table):
        super().__init__(table)
        self.path = path

    def __missing__(self, name):
        raise KeyError("%s defines no status_%s (it defines %s)" % (
            os.path.normpath(self.path), name, ", ".join("status_" + known for known in sorted(self))))


def runtime_statuses(path=RUNTIME_STATUSES):
    """The libusb runtime's statuses by name (no_sensor for status_no_sensor), as the signed 32-bit
    values the program sees, read from the header that defines them, for the one test that holds the
    documents to the header (doc_statuses.py); a name it does not define, or a definition it cannot read,
    stops the driver. What a run must give is CONTRACT_STATUSES, never this."""
    with open(path) as f:
        lines = [line.strip() for line in f if DEFINES_STATUS.match(line)]
    table = {}
    for line in lines:
        match = STATUS_DEFINITION.fullmatch(line)
        if not match:
            raise ValueError("%s: a status defined in a way the tests cannot read: %s" % (os.path.normpath(path), line))
        bits = int(match.group(2), 16)
        table[match.group(1)] = bits - (1 << 32) if bits & 0x80000000 else bits
    return StatusTable(path, table)


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def compare(self, name, checks):
        """Counts a case; checks lists (what, expected, actual) for each thing it looks at."""
        self.report(name, [(what, want, got) for what, want, got in checks if want != got])

    def report(self, name, mismatches):
        """Counts a case; mismatches lists (what, expected, actual) for each difference."""
        if mismatches:
            self.failed += 1
            print("FAIL %s" % name)
            for what, want, got in mismatches:
                print("  %-8s expected %r" % (what, want))
                print("  %-8s actual   %r" % ("", got))
        else:
            self.passed += 1
            print("ok   %s" % name)
        sys.stdout.flush()

    def finish(self):
        """Prints the closing line and gives the exit status: a run of no case is no success."""
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 0 if self.failed == 0 and self.passed > 0 else 1


def verdict(name, checks):
    """The verdict of a test that is one case: its report and the closing line; gives the exit status."""
    tally = Tally()
    tally.compare(name, checks)
    return tally.finish()


def elf_kind(path):
    """An ELF file's class, byte order and machine, or None for a file that is not ELF."""
    with open(path, "rb") as f:
        header = f.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return header[4], header[5], header[18:20]


def unloadable_preloads(launcher, program):
    """What is wrong with each library a LD_PRELOAD=... word of the launcher names, where it is not a
    readable ELF file of the program's kind: the loader would pass it over with a warning, and the
    program run without it."""
    wrong = []
    for word in launcher:
        name, _, value = word.partition("=")
        if name != "LD_PRELOAD":
            continue
        for library in filter(None, re.split(r"[: ]", value)):
            if not os.path.isabs(library):
                # The program starts in a folder of the case's, where a relative path names nothing.
                wrong.append("%s is not an absolute path" % library)
                continue
            try:
                kind = elf_kind(library) if os.path.isfile(library) else None
                if kind is None:
                    wrong.append("%s is not an ELF file" % library)
                elif kind != elf_kind(program):
                    wrong.append("%s is not of the program's architecture" % library)
            except OSError as error:
                wrong.append("%s cannot be read: %s" % (library, error.strerror))
    return wrong


class OwnRecord:
    """The record of the motor's limits that a program run as this user, with this machine's users, keeps
    in the user's own home (.local/state/sensor-tilt/ of the home the password database names): a driver
    that cannot show the program a home of the case's gives the case's sensor a serial of its own, so that
    no case is refused for another's, and removes the record once the case is over, with the folders the
    program made for it where they are empty then (a driver run beside this one may still use them, and
    its own removal then takes them)."""

    made = None  # the folders that were not there when this process first looked

    def __init__(self):
        self.serial = "CASE%08X" % int.from_bytes(os.urandom(4), "little")
        try:
            home = pwd.getpwuid(os.geteuid()).pw_dir
        except KeyError:
            home = None
        self.folders = [] if not home else [os.path.join(home, ".local"), os.path.join(home, ".local", "state"),
                                            os.path.join(home, ".local", "state", "sensor-tilt")]
        if OwnRecord.made is None:
            OwnRecord.made = [folder for folder in self.folders if not os.path.lexists(folder)]

    def remove(self):
        if not self.folders:
            return
        try:
            os.unlink(os.path.join(self.folders[-1], "serial-" + self.serial))
        except OSError:
            pass
        for folder in reversed(OwnRecord.made):
            try:
                os.rmdir(folder)
            except OSError:
                pass


LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.unshare.argtypes = [ctypes.c_int]
LIBC.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
CLONE_NEWNS, MS_BIND, MS_REC, MS_PRIVATE = 0x00020000, 0x1000, 0x4000, 0x40000


def with_home_of_its_own(scratch):
    """A copy of this machine's /etc/passwd in scratch in which this user's home folder is a new, empty one
    there, where a program shown it keeps its record of the motor's limits; as (file, /etc/passwd)."""
    home = tempfile.mkdtemp(prefix="home-", dir=scratch)
    uid = str(os.geteuid())
    lines = []
    with open("/etc/passwd") as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if len(fields) == 7 and fields[2] == uid:
                fields[5] = home
            lines.append(":".join(fields) + "\n")
    folder = tempfile.mkdtemp(prefix="accounts-", dir=scratch)
    os.chmod(folder, 0o755)
    passwd = os.path.join(folder, "passwd")
    with open(passwd, "w") as f:
        f.writelines(lines)
    os.chmod(passwd, 0o644)
    return passwd.encode(), b"/etc/passwd"


def show_over(pairs):
    """In a child before exec: a mount namespace of its own, each (file, over) shown over the other to it
    alone; raises OSError where it cannot be made (not root)."""
    steps = [lambda: LIBC.unshare(CLONE_NEWNS), lambda: LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None)]
    steps += [lambda source=source, over=over: LIBC.mount(source, over, None, MS_BIND, None) for source, over in pairs]
    for step in steps:
        if step() != 0:
            error = ctypes.get_errno()
            raise OSError(error, os.strerror(error))


def can_show_over():
    """Whether a child can be given a mount namespace of its own (root, not in a plain container)."""
    child = os.fork()
    if child == 0:
        try:
            show_over([])
            os._exit(0)
        except OSError:
            os._exit(1)
    return os.waitpid(child, 0)[1] == 0
