#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""sensor-tilt-firmware's check, and its command line, run as a process: the
exact standard output, standard error and status of each case.

Usage: firmware_check_cases.py --program PATH --suite images|trust [--launcher-arg=WORD]...

--launcher-arg (one a word) starts the tool through a command: a
cross-built tool under qemu.

images (any user): a table of files, each checked by name (check FILE) in a
folder of the test's own: both real sizes, another size, every fault of the
header, a short file, a file too long, a FIFO, a link, a folder, no file;
and command lines the tool refuses.

trust (root, else skipped): a table of paths, one for each rule the
runtime's walk keeps (owners, who may write the file and each folder above
it, a group's rights, the sticky bit, links), and the search without FILE:
each place the runtime looks, in its order (LIBFREENECT_FIRMWARE_PATH,
~/.libfreenect, /usr/local/share/libfreenect, /usr/share/libfreenect), the
system's two planted in a mount namespace of the tool's own, never in this
machine's folders.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from case_report import Tally, skip

XBOX_SIZE = 512544  # the Xbox 360 system update's image, for a 1473
WINDOWS_SIZE = 185856  # the vendor's runtime's image, for a Kinect for Windows
LOAD = 0x00080000
BOOT = 0x00080030
OTHER = 0x1234  # a user and a group this machine has no name for

XBOX_MODEL = "by its size, for a 1473 (Kinect for Xbox 360), the image of the Xbox 360 system update"
WINDOWS_MODEL = "by its size, for a Kinect for Windows, the image of the vendor's runtime"
NO_MODEL = ("no known image has its size (512544 bytes for a 1473, 185856 for a Kinect for Windows)")
USAGE = (b"usage: sensor-tilt-firmware check [FILE]\n"
         b"       sensor-tilt-firmware upload DEVICE\n")


def image(size, declared=None, load=LOAD, boot=BOOT, magic=0xCA77F00D):
    header = struct.pack("<6I", magic, 0x01020304, 0, load, size if declared is None else declared, boot)
    return (header + bytes(range(256)) * (size // 256 + 1))[:size]


def usable(path, size, model, declared=None, load=LOAD, boot=BOOT, then=""):
    return ("%s: usable: a %d-byte file, an image of %d bytes loaded at 0x%08x, booting at 0x%08x; %s%s\n"
            % (path, size, size if declared is None else declared, load, boot, model, then))


def refused(path, why):
    return "%s: refused: %s\n" % (path, why)


class File:
    """What the test puts at {dir}/NAME: bytes, a FIFO, a folder or a link to a name."""

    def __init__(self, content=None, fifo=False, folder=False, link=None, mode=0o644):
        self.content, self.fifo, self.folder, self.link, self.mode = content, fifo, folder, link, mode

    def put(self, path):
        if self.fifo:
            os.mkfifo(path)
        elif self.folder:
            os.mkdir(path)
        elif self.link:
            os.symlink(self.link, path)
            return
        else:
            with open(path, "wb") as f:
                f.write(self.content)
        os.chmod(path, self.mode)


def image_cases():
    """(name, files, argument, expected stdout, status); {dir} is the case's folder."""
    good = os.path.join("{dir}", "audios.bin")
    return [
        ("the Xbox 360 image, for a 1473", {"audios.bin": File(image(XBOX_SIZE))}, good,
         usable(good, XBOX_SIZE, XBOX_MODEL), 0),
        ("the Kinect for Windows image", {"audios.bin": File(image(WINDOWS_SIZE))}, good,
         usable(good, WINDOWS_SIZE, WINDOWS_MODEL), 0),
        ("another size: reported, not refused", {"audios.bin": File(image(0xA000))}, good,
         usable(good, 0xA000, NO_MODEL), 0),
        ("a file longer than its image: the image is what it declares",
         {"audios.bin": File(image(0xA000, declared=0x9000))}, good,
         usable(good, 0xA000, NO_MODEL, declared=0x9000), 0),
        ("any name, where it is given", {"mine.bin": File(image(WINDOWS_SIZE))}, os.path.join("{dir}", "mine.bin"),
         usable(os.path.join("{dir}", "mine.bin"), WINDOWS_SIZE, WINDOWS_MODEL), 0),
        ("the wrong magic", {"audios.bin": File(image(XBOX_SIZE, magic=0xCA77F00E))}, good,
         refused(good, "its header: its magic is 0xca77f00e, not 0xca77f00d"), 1),
        ("no declared size", {"audios.bin": File(image(XBOX_SIZE, declared=0))}, good,
         refused(good, "its header: it declares 0 bytes, fewer than its 24-byte header"), 1),
        ("a declared size within the header", {"audios.bin": File(image(XBOX_SIZE, declared=23))}, good,
         refused(good, "its header: it declares 23 bytes, fewer than its 24-byte header"), 1),
        ("a declared size beyond the file", {"audios.bin": File(image(XBOX_SIZE, declared=XBOX_SIZE + 1))}, good,
         refused(good, "its header: it declares 512545 bytes, beyond the file's 512544"), 1),
        ("an image past the end of the address space",
         {"audios.bin": File(image(0xA000, load=0xFFFFA000, boot=0xFFFFA030))}, good,
         refused(good, "its header: loaded at 0xffffa000, its 40960 bytes pass the end of the address space"), 1),
        ("a boot address below the image", {"audios.bin": File(image(0xA000, boot=LOAD - 4))}, good,
         refused(good, "its header: its boot address 0x0007fffc lies outside its image, 0x00080000 to 0x00089fff"),
         1),
        ("a boot address just past the image", {"audios.bin": File(image(0xA000, boot=LOAD + 0xA000))}, good,
         refused(good, "its header: its boot address 0x0008a000 lies outside its image, 0x00080000 to 0x00089fff"),
         1),
        ("a short file", {"audios.bin": File(image(XBOX_SIZE)[:23])}, good,
         refused(good, "its header: 23 bytes, shorter than the 24-byte header"), 1),
        ("an empty file", {"audios.bin": File(b"")}, good,
         refused(good, "its header: 0 bytes, shorter than the 24-byte header"), 1),
        ("a file over 1 MiB", {"audios.bin": File(image(1024 * 1024 + 1))}, good,
         refused(good, "1048577 bytes, more than 1 MiB"), 1),
        ("a FIFO: never opened, so never waited on", {"audios.bin": File(fifo=True)}, good,
         refused(good, "it is a FIFO, not a regular file"), 1),
        ("a folder", {"audios.bin": File(folder=True, mode=0o755)}, good,
         refused(good, "it is a folder, not a regular file"), 1),
        ("a symbolic link to a good image: the runtime follows none at the file",
         {"real.bin": File(image(XBOX_SIZE)), "audios.bin": File(link="real.bin")}, good,
         refused(good, "it is a symbolic link, not a regular file"), 1),
        ("no such file", {}, good, refused(good, "no such file"), 1),
        ("a path through a file", {"audios.bin": File(image(XBOX_SIZE))}, os.path.join(good, "audios.bin"),
         refused(os.path.join(good, "audios.bin"), "{dir}/audios.bin is a regular file, not a folder"), 1),
        ("a folder's name, not a file's", {}, "{dir}/", refused("{dir}/", "it names a folder, not a file"), 1),
    ]


LAUNCHER = []


def run(program, arguments, cwd=None, env=None, wrapper=()):
    return subprocess.run(list(wrapper) + LAUNCHER + [program] + arguments, capture_output=True, cwd=cwd, env=env,
                          timeout=30)


def check_images(tally, program, scratch):
    for number, (name, files, argument, stdout, status) in enumerate(image_cases()):
        folder = os.path.join(scratch, "case-%d" % number)
        os.mkdir(folder)
        os.chmod(folder, 0o755)
        for file_name, file in files.items():
            file.put(os.path.join(folder, file_name))
        result = run(program, ["check", argument.replace("{dir}", folder)])
        tally.compare(name, [("stdout", stdout.replace("{dir}", folder).encode(), result.stdout),
                             ("stderr", b"", result.stderr), ("status", status, result.returncode)])
    # A name without a folder is the working folder's, as the owner typed it.
    folder = os.path.join(scratch, "working")
    os.mkdir(folder)
    os.chmod(folder, 0o755)
    File(image(XBOX_SIZE)).put(os.path.join(folder, "audios.bin"))
    result = run(program, ["check", "audios.bin"], cwd=folder)
    tally.compare("a name in the working folder, as typed", [
        ("stdout", usable("audios.bin", XBOX_SIZE, XBOX_MODEL).encode(), result.stdout),
        ("stderr", b"", result.stderr), ("status", 0, result.returncode)])
    for arguments in ([], ["check", "a", "b"], ["verify"], ["upload"], ["upload", "1-1", "2"], ["--help"]):
        result = run(program, arguments)
        tally.compare("refused command line: %r" % arguments, [
            ("stdout", b"", result.stdout), ("stderr", USAGE, result.stderr), ("status", 2, result.returncode)])
    # Not a kernel name: refused before the bus is touched, so on no bus at all.
    for name in ("1", "1-", "-1", "1-1.", "1-01", "0-1", "1-0", "1-256", "1-1:1.0", "usb1", "1-1.2.3.4.5.6.7.8"):
        result = run(program, ["upload", name])
        tally.compare("upload refuses %r" % name, [
            ("stdout", b"", result.stdout),
            ("stderr", ("sensor-tilt-firmware: %s: not a USB device's kernel name (such as 1-1.3)\n" % name).encode(),
             result.stderr), ("status", 2, result.returncode)])


def trust_cases():
    """(name, how to lay out {dir}/sub/audios.bin from a good image, expected stdout, status)."""
    path = "{dir}/sub/audios.bin"

    def chmod_file(mode):
        return lambda folder: os.chmod(os.path.join(folder, "sub", "audios.bin"), mode)

    def chmod_folder(mode):
        return lambda folder: os.chmod(os.path.join(folder, "sub"), mode)

    def chown_file(uid, gid):
        return lambda folder: os.chown(os.path.join(folder, "sub", "audios.bin"), uid, gid)

    def chown_folder(uid, gid):
        return lambda folder: os.chown(os.path.join(folder, "sub"), uid, gid)

    def both(*steps):
        return lambda folder: [step(folder) for step in steps]

    def linked_folder(folder):
        # sub is a link to a real folder beside it: a link is followed from a folder so checked.
        os.rename(os.path.join(folder, "sub"), os.path.join(folder, "real"))
        os.symlink("real", os.path.join(folder, "sub"))

    def linked_from_open_folder(folder):
        # The same link, in a folder anyone may write, who could point it anywhere.
        linked_folder(folder)
        os.chmod(folder, 0o777)

    good = usable(path, XBOX_SIZE, XBOX_MODEL)
    return [
        ("root's file in root's folders", lambda folder: None, good, 0),
        ("a file another user owns", chown_file(OTHER, 0),
         refused(path, "it is owned by user 4660, neither root nor this user"), 1),
        ("a file anyone may write", chmod_file(0o646), refused(path, "anyone may write it (mode 0646)"), 1),
        ("a file its group may write, a group with no name", both(chown_file(0, OTHER), chmod_file(0o664)),
         refused(path, "its group may write it (mode 0664), and the group has no name"), 1),
        ("a folder another user owns", chown_folder(OTHER, 0),
         refused(path, "{dir}/sub is owned by user 4660, neither root nor this user"), 1),
        ("a folder anyone may write", chmod_folder(0o777), refused(path, "anyone may write {dir}/sub (mode 0777)"), 1),
        # A folder is judged before anything is looked up in it.
        ("no file, in a folder anyone may write: the folder is what is refused",
         both(lambda folder: os.remove(os.path.join(folder, "sub", "audios.bin")), chmod_folder(0o777)),
         refused(path, "anyone may write {dir}/sub (mode 0777)"), 1),
        ("a folder anyone may write, sticky as /tmp: the image's own folder must be written by no one else",
         chmod_folder(0o1777), refused(path, "anyone may write {dir}/sub (mode 1777)"), 1),
        ("a folder above anyone may write", lambda folder: os.chmod(folder, 0o777),
         refused(path, "anyone may write {dir} (mode 0777)"), 1),
        ("a folder above anyone may write, sticky, holding root's folder: passed as /tmp",
         lambda folder: os.chmod(folder, 0o1777), good, 0),
        # Its owner may rename or remove anything in it, sticky or not.
        ("a folder above anyone may write, sticky, another user's, holding root's folder",
         lambda folder: [os.chmod(folder, 0o1777), os.chown(folder, OTHER, 0)],
         refused(path, "{dir} is owned by user 4660, neither root nor this user"), 1),
        ("a folder its group may write, a group with no name", both(chown_folder(0, OTHER), chmod_folder(0o775)),
         refused(path, "its group may write {dir}/sub (mode 0775), and the group has no name"), 1),
        ("a folder that is a link, in a trusted folder: followed", linked_folder, good, 0),
        ("a folder that is a link, in a folder anyone may write", linked_from_open_folder,
         refused(path, "anyone may write {dir} (mode 0777)"), 1),
    ]


def in_namespace(binds):
    """A command prefix that runs the rest in a mount namespace of its own, each (folder, over) bound there."""
    script = "".join('mount --bind "%s" "%s" && ' % pair for pair in binds) + 'exec "$@"'
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"]


def check_trust(tally, program, scratch):
    for number, (name, lay_out, stdout, status) in enumerate(trust_cases()):
        folder = os.path.join(scratch, "trust-%d" % number)
        os.makedirs(os.path.join(folder, "sub"))
        os.chmod(folder, 0o755)
        os.chmod(os.path.join(folder, "sub"), 0o755)
        File(image(XBOX_SIZE)).put(os.path.join(folder, "sub", "audios.bin"))
        lay_out(folder)
        result = run(program, ["check", os.path.join(folder, "sub", "audios.bin")])
        tally.compare(name, [("stdout", stdout.replace("{dir}", folder).encode(), result.stdout),
                             ("stderr", b"", result.stderr), ("status", status, result.returncode)])

    # The search: every place, in the runtime's order, the system's planted in the tool's namespace.
    def place(name, content=None):
        folder = os.path.join(scratch, name)
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        if content is not None:
            File(content).put(os.path.join(folder, "audios.bin"))
        return folder

    for name, layout, setting, stdout, status in search_cases():
        base = os.path.join(scratch, "search-%s" % name.split(":")[0].replace(" ", "-"))
        root = {}
        for key in ("setting", "home/.libfreenect", "local/libfreenect", "share/libfreenect"):
            root[key] = place(os.path.join(base, key), layout.get(key))
        for parent in ("home", "local", "share"):
            os.chmod(os.path.join(base, parent), 0o755)
        os.chmod(base, 0o755)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(base, "home")}
        if setting is not None:
            env["LIBFREENECT_FIRMWARE_PATH"] = setting.replace("{base}", base)
        wrapper = in_namespace([(os.path.join(base, "local"), "/usr/local/share"),
                                (os.path.join(base, "share"), "/usr/share")])
        result = run(program, ["check"], env=env, wrapper=wrapper)
        tally.compare(name, [("stdout", stdout.replace("{base}", base).encode(), result.stdout),
                             ("stderr", b"", result.stderr), ("status", status, result.returncode)])


def search_cases():
    """(name, {place: image}, LIBFREENECT_FIRMWARE_PATH, expected stdout, status); {base} the case's folder."""
    setting, home = "{base}/setting/audios.bin", "{base}/home/.libfreenect/audios.bin"
    local, share = "/usr/local/share/libfreenect/audios.bin", "/usr/share/libfreenect/audios.bin"
    then = "; the runtime takes this one"
    later = ": not looked at: the runtime takes the one above\n"
    bad = image(XBOX_SIZE, magic=0)
    magic = "its header: its magic is 0x00000000, not 0xca77f00d"
    return [
        ("none anywhere", {}, "{base}/setting",
         "".join(refused(p, "no such file") for p in (setting, home, local, share)) +
         "no image the runtime would use\n", 1),
        ("the setting's first: the rest not looked at",
         {"setting": image(WINDOWS_SIZE), "share/libfreenect": image(XBOX_SIZE)}, "{base}/setting",
         usable(setting, WINDOWS_SIZE, WINDOWS_MODEL, then=then) + home + later + local + later + share + later, 0),
        ("a bad one in the home folder, then the system's",
         {"home/.libfreenect": bad, "share/libfreenect": image(XBOX_SIZE)}, "{base}/setting",
         refused(setting, "no such file") + refused(home, magic) + refused(local, "no such file") +
         usable(share, XBOX_SIZE, XBOX_MODEL, then=then), 0),
        ("a relative setting: said, and not looked in", {"local/libfreenect": image(XBOX_SIZE)}, "setting",
         "LIBFREENECT_FIRMWARE_PATH=setting: not looked in: not an absolute path\n" + refused(home, "no such file") +
         usable(local, XBOX_SIZE, XBOX_MODEL, then=then) + share + later, 0),
        ("no setting", {}, None,
         "".join(refused(p, "no such file") for p in (home, local, share)) + "no image the runtime would use\n", 1),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--suite", choices=("images", "trust"), required=True)
    parser.add_argument("--launcher-arg", action="append", default=[])
    options = parser.parse_args()
    LAUNCHER.extend(options.launcher_arg)
    if options.suite == "trust" and os.geteuid() != 0:
        return skip("the trust rules' files belong to other users, and the system's folders are planted in a "
                    "mount namespace: both need root")
    program = os.path.abspath(options.program)
    tally = Tally()
    scratch = tempfile.mkdtemp(prefix="sensor-tilt-firmware-")
    try:
        os.chmod(scratch, 0o755)
        if options.suite == "images":
            check_images(tally, program, scratch)
        else:
            probe = subprocess.run(in_namespace([]) + ["true"], capture_output=True, timeout=30)
            if probe.returncode != 0:
                return skip("no mount namespace can be made here: %s" % probe.stderr.decode(errors="replace"))
            check_trust(tally, program, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
