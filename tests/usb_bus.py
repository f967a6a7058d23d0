# SPDX-License-Identifier: Apache-2.0
"""An emulated USB bus holding the parts of a Kinect sensor, on umockdev.

The real libusb in a program started under
umockdev-wrapper sees the devices put here in sysfs and /dev, and every
usbdevfs ioctl on their nodes comes here, to be answered as the device
would: interfaces are claimed, control and bulk transfers are answered, and
faults happen on demand. Every command a device takes is logged, so that a
test can check exactly what reached the motor.

Each sensor hangs off an internal hub of its own, as a real one does: the
first sensor's hub on port 1 of bus 1 (sysfs 1-1), its parts on the hub's
ports (1-1.1, 1-1.2, ...), the next sensor's on port 2, and so on, unless
a case places them elsewhere. Several sensors join the bus from the last
port to the first, so that their device numbers fall as their ports rise.

An audio device in its boot state takes the firmware upload: page writes
and the boot command, each answered on the reply endpoint. After the boot
reply it leaves the bus and, after a delay the test sets, comes back as a
new device (a new device number, on the same port, with the same serial)
running its firmware: "audio (back)" in the log.

A device that leaves the bus completes what it had not answered with
-ESHUTDOWN, which the program may still reap, as the kernel does.

A 1414's motor device answers its state request (control IN 0xC0, 0x32):
moving for as long as the test says after each tilt command, then stopped
or at a limit. A state request is no command: the bus notes when each came
(state_reads) but does not log it.

The bootloader's state is the device's, not an open file's: a page half
written and a reply not yet read are still there for the next program that
opens it, and an endpoint that stalled stays halted until it is cleared.
A reset (USBDEVFS_RESET) puts it back in step: no page, no reply, no halt;
unless the bus is told it does not (reset_forgets=False). A case can hold
the upload at one step (hold_at), so that the program is stopped there for
certain, and make the step go on once it is (resume_hold).

Needs Debian's umockdev, gir1.2-umockdev-1.0 and python3-gi, and runs in a
process started by umockdev-wrapper, with Debian's /usr/bin/python3.
"""

import errno
import os
import stat
import struct
import threading
import time

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import GLib, UMockdev  # noqa: E402

from case_report import elf_kind  # noqa: E402
from ioctl_bridge import IoctlBridge  # noqa: E402

MICROSOFT = 0x045E
NEC = 0x0409  # the sensors' internal hub
SERIAL = "A00366A08793039A"

# usbdevfs ioctl numbers (the 'U' group), by their low byte.
SUBMITURB, DISCARDURB, REAPURB, REAPURBNDELAY = 10, 11, 12, 13
CLAIMINTERFACE, RELEASEINTERFACE = 15, 16
GETDRIVER, USBFS_IOCTL, RESET, CLEAR_HALT = 8, 18, 20, 21
URB_TYPE_CONTROL, URB_TYPE_BULK = 2, 3
URB_STATUS = 4  # where struct usbdevfs_urb holds its status, at either word size
LOOP_LIMIT = 10.0  # seconds for the bus's main loop to start, or to end
LEAVE_ANYWAY_AFTER = 8.0  # seconds a booted device waits for another program to find it held (leaves_once_held)


class UrbLayout:
    """struct usbdevfs_urb as a program of one word size lays it out, where its fields lie, and the
    whole numbers of the ioctls that carry its size or a pointer's: a program sends these alone, as
    the kernel knows them for its word size."""

    def __init__(self, word, size, buffer, buffer_length, actual_length, submit, reap, reap_ndelay):
        self.word = word  # bytes of a pointer
        self.pointer = struct.Struct("<Q" if word == 8 else "<I")
        self.size = size
        self.buffer = buffer
        self.buffer_length = buffer_length
        self.actual_length = actual_length
        self.requests = {SUBMITURB: submit, REAPURB: reap, REAPURBNDELAY: reap_ndelay}


URB_LAYOUTS = {
    64: UrbLayout(word=8, size=56, buffer=16, buffer_length=24, actual_length=28,
                  submit=0x8038550A, reap=0x4008550C, reap_ndelay=0x4008550D),
    32: UrbLayout(word=4, size=44, buffer=12, buffer_length=16, actual_length=20,
                  submit=0x802C550A, reap=0x4004550C, reap_ndelay=0x4004550D),
}
ELF_CLASSES = {1: 32, 2: 64}
TESTBED_WORD_SIZE = 8 * struct.calcsize("P")  # this process's, where umockdev's testbed runs
ELF_LITTLE_ENDIAN = 1


def word_size(program):
    """The word size of a program, 32 or 64, from its ELF header: the one thing that decides how the
    bus reads its URBs, and whether its ioctls need a bridge to this process's testbed."""
    kind = elf_kind(program)
    if kind is None or kind[0] not in ELF_CLASSES:
        raise ValueError("%s is not an ELF program of 32 or 64 bits" % program)
    if kind[1] != ELF_LITTLE_ENDIAN:
        raise ValueError("%s is big-endian, which the emulated bus does not speak" % program)
    return ELF_CLASSES[kind[0]]


AUDIO_COMMAND_MAGIC = 0x06022009
AUDIO_REPLY_MAGIC = 0x0A6FE000
UPLOAD_WRITE, UPLOAD_BOOT = 3, 4  # the audio bootloader's commands
COMMAND_OUT, REPLY_IN = 0x01, 0x81
MOTOR_STOPPED, MOTOR_AT_LIMIT, MOTOR_MOVING = 0, 1, 4  # the 1414 motor's state, byte 9 of its state

# Faults a test can ask for, on the part that moves the motor.
BUSY = "busy"              # another program holds its interface
# Another program holds it for HELD_FOR seconds from the first claim refused, then lets it go as it was
# (a service that found no image, another user's run without one).
HELD_THEN_FREED = "held, then let go"
HELD_FOR = 1.0
# Its sensor is unplugged between the program's listing and its claim: the claim fails with ENODEV; or the
# sensor is gone but for the stale listing of this device, whose node is gone when the program opens it.
GONE_AT_CLAIM = "gone at the claim"
NODE_GONE = "node gone at the open"
# It alone leaves the bus as it is claimed, the rest of its sensor staying: as an audio device does when it
# restarts after its firmware upload.
LEAVES_AT_CLAIM = "leaves alone at the claim"
GONE = "gone"              # it leaves the bus during the tilt command
SILENT = "silent"          # it takes the tilt command (in boot state: an upload command) and never completes it
WRONG_MAGIC = "wrong magic"  # its reply to a command does not start with the reply magic
# It takes the tilt command and never completes it, nor gives back its URB once it is discarded: a transfer
# the program must abandon.
SILENT_NOR_DISCARD = "silent, nor gives back the discarded URB"
# A running audio device that still holds replies an earlier run read too late: the first answers a command
# tagged 1, as every command once was, and refuses it; the second answers it and takes it.
STALE_REPLIES = "holds an earlier run's late replies"
# A running audio device whose reply to its first tilt command, a refusal, comes 4.5 s late: after the run
# that sent it has given up, and before the next one's command. Later commands are answered at once.
FIRST_REPLY_LATE = "first tilt reply 4.5 s late"
# A running audio device whose reply to the tilt fills a longer packet, within its endpoint's 512 bytes: the
# 12 bytes of the reply, then filler, as a device may pad what it sends. A host that asks for fewer bytes
# than come gets -EOVERFLOW from the kernel, as from a real host controller.
REPLY_IN_64_BYTES = "answers the tilt in a 64-byte packet"
REPLY_IN_512_BYTES = "answers the tilt in a 512-byte packet"
PADDED_REPLIES = {REPLY_IN_64_BYTES: 64, REPLY_IN_512_BYTES: 512}
# A running audio device that stalls its reply to the tilt: the endpoint stays halted, every transfer on it
# stalling, until a CLEAR_HALT.
REPLY_HALTS = "reply halts its endpoint"
# A running audio device that answers every read of its reply endpoint at once, always with another
# command's reply, never the tilt's.
FOREIGN_REPLIES = "answers every reply read with another command's"
# A running audio device that takes the tilt command and whose reply never comes.
REPLY_LOST = "takes the tilt command, and its reply never comes"
# The part that moves the motor never answers the request for its serial (string descriptor 3); and the
# same, nor gives back the URB once it is discarded.
SERIAL_SILENT = "never answers its serial request"
SERIAL_SILENT_NOR_DISCARD = "never answers its serial request, nor gives back the discarded URB"
# The same, and sysfs shows no serial for it: the kernel could not read it either as it enumerated the device.
SERIAL_UNREAD = "never answers its serial request, which the kernel could not read either"
# The kernel refuses the first tilt command's submission (ENOMEM: the memory usbfs allows all programs is
# in use by others), and takes the next.
SUBMISSION_REFUSED = "the kernel refuses the tilt command's submission once, its usbfs memory in use"
# Faults whose part shows no serial in sysfs.
SERIAL_NOT_IN_SYSFS = (SERIAL_SILENT_NOR_DISCARD, SERIAL_UNREAD)

# Faults of the firmware upload, on the audio device in its boot state. Each
# hits the upload command the bus's fault_at counts to (0 is the first page
# write) and every command after it. A device that has given a faulty reply
# has refused the firmware: it answers every later command with the same
# fault, never boots, and stays on the bus in its boot state, as a
# bootloader does with an image it did not take whole. A device that has
# stopped answering answers nothing more, but a discarded URB still
# completes (-ENOENT), as the kernel does, unless its fault keeps it.
COMMAND_STALLS = "upload command stalls"      # the command OUT stalls (EPIPE): refused at once
REPLY_STALLS = "upload reply stalls"          # command and page are taken, the reply IN stalls (EPIPE)
REPLY_WRONG_MAGIC = "upload reply has the wrong magic"
REPLY_NEVER_COMES = "upload reply never comes"  # command and page are taken, the reply IN waits for ever
# The same, and the device stays on the bus, but the discard of the reply's URB is taken and the URB is never
# given back: a transfer the program must abandon.
REPLY_NEVER_COMES_NOR_DISCARD = "upload reply never comes, nor its discarded URB"
NEVER_COMES_BACK = "never comes back"         # the upload goes well, and after the boot reply it leaves for good
BACK_IN_BOOT_STATE = "comes back in boot state"  # it leaves after the boot reply, and comes back without firmware
# Unplugged during the upload, for good: the audio device alone (the rest of the sensor stays), or the
# whole sensor, hub and all; at the upload command fault_at counts to, as it arrives (its URB completes
# with -ESHUTDOWN), or once that command and its page are taken, instead of the reply.
AUDIO_PULLED_AT_COMMAND = "audio device pulled as an upload command arrives"
AUDIO_PULLED_BEFORE_REPLY = "audio device pulled before it replies to an upload command"
SENSOR_PULLED_AT_COMMAND = "sensor pulled as an upload command arrives"
SENSOR_PULLED_BEFORE_REPLY = "sensor pulled before the audio device replies to an upload command"
# The same, but the kernel never hands back the reply's URB: libusb, seeing the device gone, ends the
# transfer itself.
AUDIO_PULLED_URB_KEPT = "audio device pulled before it replies, its URB never handed back"
SENSOR_PULLED_URB_KEPT = "sensor pulled before the audio device replies, its URB never handed back"
URB_KEPT = (AUDIO_PULLED_URB_KEPT, SENSOR_PULLED_URB_KEPT)
PULLED_AT_COMMAND = (AUDIO_PULLED_AT_COMMAND, SENSOR_PULLED_AT_COMMAND)
PULLED_BEFORE_REPLY = (AUDIO_PULLED_BEFORE_REPLY, SENSOR_PULLED_BEFORE_REPLY) + URB_KEPT
SENSOR_PULLED = (SENSOR_PULLED_AT_COMMAND, SENSOR_PULLED_BEFORE_REPLY, SENSOR_PULLED_URB_KEPT)
# Where a case may hold the upload (hold_at): (HOLD_CHUNK, page, chunk), that chunk of that page's data
# never taken (0: the first, right after the page's command); (HOLD_REPLY, command), the reply to that
# upload command (its index, as fault_at counts) not given until the hold is resumed, and then left
# for whoever reads next.
HOLD_CHUNK, HOLD_REPLY = "chunk", "reply"
UPLOAD_FAULTS = (COMMAND_STALLS, REPLY_STALLS, REPLY_WRONG_MAGIC, REPLY_NEVER_COMES, REPLY_NEVER_COMES_NOR_DISCARD,
                 NEVER_COMES_BACK, BACK_IN_BOOT_STATE) + PULLED_AT_COMMAND + PULLED_BEFORE_REPLY


def device_descriptor(product, bcd_device, vendor=MICROSOFT, device_class=0, serial_index=3):
    """serial_index: the string descriptor of its serial (0: it has none)."""
    return struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, device_class, 0, 0, 64, vendor, product, bcd_device, 1, 2,
                       serial_index, 1)


def interface(number, endpoints):
    """An interface descriptor and its endpoints, each (address, attributes, max packet, interval)."""
    return struct.pack("<BBBBBBBBB", 9, 4, number, 0, len(endpoints), 0xFF, 0, 0, 0) + b"".join(
        struct.pack("<BBBBHB", 7, 5, *endpoint) for endpoint in endpoints)


def configuration(interfaces):
    body = b"".join(interfaces)
    return struct.pack("<BBHBBBBB", 9, 2, 9 + len(body), len(interfaces), 1, 0, 0x80, 50) + body


def string_descriptor(text):
    encoded = text.encode("utf-16-le")
    return bytes([2 + len(encoded), 3]) + encoded


BULK_PACKET = 512  # a high-speed bulk endpoint's packet size, the audio device's
AUDIO_BULK = [(COMMAND_OUT, 2, BULK_PACKET, 0), (REPLY_IN, 2, BULK_PACKET, 0)]
ISO_IN = [(0x81, 1, 1920, 1), (0x82, 1, 1920, 1)]


class Part:
    """One USB device of a sensor; name is how the log calls it."""

    def __init__(self, name, product, bcd_device, interfaces, kind=None, vendor=MICROSOFT):
        self.name = name
        self.kind = kind or name  # "motor", "camera", "audio", "hub" or "internal hub"
        self.product = product
        self.bcd_device = bcd_device
        self.interfaces = interfaces
        self.vendor = vendor

    def descriptors(self, serial_index=3):
        device_class = 9 if self.kind == "internal hub" else 0
        return device_descriptor(self.product, self.bcd_device, self.vendor, device_class, serial_index) + \
            configuration(self.interfaces)

    def boot_state(self):
        return self.kind == "audio" and len(self.interfaces) < 2


def motor():
    return Part("motor", 0x02B0, 0x0105, [interface(0, [])])


def internal_hub(name="internal hub"):
    """The hub inside a sensor that its parts hang off (not a device of the sensor runtime's table)."""
    return Part(name, 0x005A, 0x0100, [interface(0, [(0x81, 3, 1, 12)])], kind="internal hub", vendor=NEC)


def camera(product, bcd_device):
    return Part("camera", product, bcd_device, [interface(0, ISO_IN)])


def audio(product, firmware_running, name="audio"):
    # With its firmware running the audio device shows a second interface
    # for the microphones; in its boot state, the bulk interface alone.
    interfaces = [interface(0, AUDIO_BULK)]
    if firmware_running:
        interfaces.append(interface(1, [(0x82, 1, 524, 1)]))
    return Part(name, product, 0x010C, interfaces, kind="audio")


def model_parts(model, firmware_running=True):
    """The parts a sensor model puts on the bus; "... without its camera": the same, where the camera did
    not enumerate."""
    if model.endswith(" without its camera"):
        return [part for part in model_parts(model.split()[0], firmware_running) if part.kind != "camera"]
    if model == "1414":
        return [camera(0x02AE, 0x010B), motor(), audio(0x02AD, firmware_running)]
    if model == "1473":
        return [Part("hub", 0x02C2, 0x0100, [interface(0, [])]), camera(0x02AE, 0x010C),
                audio(0x02AD, firmware_running)]
    if model == "1517":
        return [camera(0x02BF, 0x010C), audio(0x02BE, firmware_running)]
    if model.startswith("1517 with audio "):
        # A Kinect for Windows whose audio device has one of its other ids.
        return [camera(0x02BF, 0x010C), audio(int(model[-4:], 16), firmware_running)]
    raise ValueError("no sensor model %r" % model)


def moves_motor(part, parts):
    """Whether this part is the one the motor's commands go to."""
    has_motor = any(p.kind == "motor" for p in parts)
    return part.kind == ("motor" if has_motor else "audio")


# The tilt commands as the log shows them.
def motor_command(value):
    """The 1414's tilt: a vendor control request, 0x31, with two units a degree."""
    return ("motor", "control", "40 31 %04x 0000" % (value * 2 & 0xFFFF))


def audio_command(degrees, device="audio"):
    """The newer models' tilt: a bulk command on the audio device's endpoint 0x01, its tag (a run's own)
    shown as dots."""
    words = [0x06022009, 0, 0, 0x803B, degrees & 0xFFFFFFFF]
    return (device, "bulk", "01", logged_command(b"".join(w.to_bytes(4, "little") for w in words)))


def logged_command(command):
    """A command to the running audio device as the log shows it: its bytes in hex, but for the tag's,
    which differ from run to run."""
    text = command.hex()
    return text[:8] + "." * 8 + text[16:] if len(command) == 20 else text


class Urb:
    """A URB the program submitted; its result reaches the program's memory when it is reaped."""

    def __init__(self, layout, address, kind, endpoint, length):
        self.layout = layout
        self.address = address  # where the URB lies in the program's memory
        self.kind = kind
        self.endpoint = endpoint
        self.length = length
        self.status = 0
        self.payload = b""
        self.actual = 0
        self.then = None  # what the device does once the program has reaped it

    def finish(self, status, payload=b"", actual=None):
        self.status = status
        self.payload = payload
        self.actual = len(payload) if actual is None else actual

    def write_back(self, pointer):
        """Writes the result through the reap's pointer, which then points at this URB. umockdev reads a
        pointer in the program's memory as a word of its own: where the program's is shorter, the
        bytes after it are read with it, and written back as they were."""
        layout = self.layout
        kept = bytes(pointer.retrieve())[layout.word:]
        pointer.update(0, list(layout.pointer.pack(self.address) + kept))
        data = pointer.resolve(0, layout.size)
        if self.payload:
            buffer = data.resolve(layout.buffer, self.length)
            buffer.update(8 if self.kind == URB_TYPE_CONTROL else 0, list(self.payload))
        data.update(URB_STATUS, list(struct.pack("<i", self.status)))
        data.update(layout.actual_length, list(struct.pack("<i", self.actual)))


class Connection:
    """One open file of a device node: its own claims and its URBs."""

    def __init__(self, client):
        self.client = client
        self.done = []       # completed URBs, in order, for the reap
        self.waiting = []    # URBs the device has not answered (yet)
        self.claimed = set()  # interface numbers

    def is_open(self):
        """Whether its program still has the file open (see SensorBus.held)."""
        return self.client.get_connected() and self.client.__grefcount__ > 1


class Reply:
    """What the audio device answers on its reply endpoint: a payload, or a stall; boots: the boot
    command's reply, once sent, hands the device to its firmware."""

    def __init__(self, payload=b"", status=0, boots=False):
        self.payload = payload
        self.status = status
        self.boots = boots


class Page:
    """A page write in progress: the data the device still waits for."""

    def __init__(self, tag, length, address, index):
        self.tag = tag
        self.length = length
        self.address = address
        self.index = index
        self.data = b""


class EmulatedDevice(UMockdev.IoctlBase):
    def __init__(self, bus, part, fault, path, devnum, sensor):
        super().__init__()
        self.bus = bus
        self.part = part
        self.fault = fault
        self.path = path  # its sysfs name, as 1-2.3: bus 1, port 2 of the root hub, port 3 of the hub there
        self.devnum = devnum
        self.sensor = sensor  # the sysfs name of its sensor's internal hub
        self.connections = {}
        self.gone = False
        self.leave_pending = False  # booted, and waiting for another program to find it held (leaves_once_held)
        self.replies = []  # what the audio device will answer on its reply endpoint
        if fault == STALE_REPLIES and part.kind == "audio" and not part.boot_state():
            self.replies = [Reply(struct.pack("<III", AUDIO_REPLY_MAGIC, 1, 1)),
                            Reply(struct.pack("<III", AUDIO_REPLY_MAGIC, 1, 0))]
        # The audio bootloader's state.
        self.upload_commands = 0  # how many it took, page writes and boot
        self.page = None
        self.hung = False  # it answers nothing more
        self.refused_submission = False  # SUBMISSION_REFUSED: the kernel has refused one
        self.memory = {}  # what it was given to write: address -> page data
        self.tags = []  # the tag of each command the running audio device took
        self.commanded = None  # the 1414 motor's last tilt command: (when, half degrees)
        self.halted = set()  # endpoints that stalled and were not cleared since
        self.chunks = 0  # the chunks of the current page taken
        self.epoch = 0  # how many resets it has had: a reply on its way from before one is lost
        self.held = None  # the action the hold keeps back, until resume_hold

    def node(self):
        return "/dev/bus/usb/001/%03d" % self.devnum

    def syspath(self):
        return "/sys" + sysfs_path(self.path)

    def log(self, what):
        self.bus.log((self.part.name,) + what)

    def connection(self, client):
        with self.bus.lock:
            return self.connections.setdefault(client, Connection(client))

    def do_client_connected(self, client):
        self.connection(client)

    def do_handle_ioctl(self, client):
        try:
            # umockdev answers ioctls in a thread of its own, beside the bus's loop, which unplugs devices
            # and sends late replies: as the kernel does, a URB is either submitted before its device
            # leaves, and completed by the departure, or refused.
            with self.bus.lock:
                self.handle_ioctl(client)
        except GLib.Error:
            # The program went while its ioctl was answered (killed by a test, say): there is no one to
            # answer, and what it had open it holds no more (see SensorBus.held).
            pass
        return True

    def handle_ioctl(self, client):
        request = client.get_request()
        number = request & 0xFF
        connection = self.connection(client)
        layout = self.bus.urb
        if number in (SUBMITURB, REAPURB, REAPURBNDELAY) and (layout is None or request != layout.requests[number]):
            # The kernel knows a program's URB requests of its own word size alone.
            self.bus.note("%s refused ioctl %#x: %s" % (
                self.part.name, request, "a URB request of another word size than the program's" if layout
                else "the bus was told of no program whose URBs it could read"))
            client.complete(-1, errno.ENOTTY)
        elif self.gone and not (number in (REAPURB, REAPURBNDELAY) and connection.done):
            # A device that has left the bus still hands back what it finished.
            self.bus.note("%s refused ioctl %d: it has left the bus" % (self.part.name, number))
            client.complete(-1, errno.ENODEV)
        elif number == SUBMITURB:
            self.submit(client, connection)
        elif number in (REAPURB, REAPURBNDELAY):
            self.reap(client, connection)
        elif number == DISCARDURB:
            self.discard(client, connection)
        elif number == CLAIMINTERFACE and self.fault == GONE_AT_CLAIM:
            self.bus.note("%s: its sensor was unplugged as it was claimed" % self.part.name)
            self.unplug_sensor()
            client.complete(-1, errno.ENODEV)
        elif number == CLAIMINTERFACE and self.fault == LEAVES_AT_CLAIM:
            self.bus.note("%s left the bus alone as it was claimed" % self.part.name)
            self.unplug()
            client.complete(-1, errno.ENODEV)
        elif number == CLAIMINTERFACE:
            interface_number = self.interface_number(client)
            with self.bus.lock:
                # As in the kernel, one open file at a time may claim an interface.
                taken = any(interface_number in other.claimed for peer, other in self.connections.items()
                            if other is not connection and peer.get_connected() and peer.__grefcount__ > 1)
                if self.fault == HELD_THEN_FREED:
                    if self.bus.held_since is None:
                        self.bus.held_since = time.monotonic()
                    taken = taken or time.monotonic() < self.bus.held_since + HELD_FOR
                if self.fault != BUSY and not taken:
                    connection.claimed.add(interface_number)
                    self.bus.claimed_at = time.monotonic()
            if self.fault == BUSY or taken:
                self.bus.note("%s refused a claim of interface %d: it is held" % (self.part.name, interface_number))
                if taken and self.leave_pending:
                    self.leave_pending = False
                    GLib.timeout_add(int(self.bus.leaves_after * 1000), self.leave_now)
            client.complete(-1, errno.EBUSY) if self.fault == BUSY or taken else client.complete(0, 0)
        elif number == RELEASEINTERFACE:
            with self.bus.lock:
                connection.claimed.discard(self.interface_number(client))
            client.complete(0, 0)
        elif number in (GETDRIVER, USBFS_IOCTL):
            # No kernel driver is bound to its interfaces: libusb asks so as it claims them again after a
            # reset.
            client.complete(-1, errno.ENODATA)
        elif number == RESET:
            self.reset(client)
        elif number == CLEAR_HALT:
            # Logged where it ends a halt: a clear of an endpoint that was not halted changes nothing.
            endpoint = self.interface_number(client) & 0xFF
            if endpoint in self.halted:
                self.log(("clear halt", "%02x" % endpoint))
            self.halted.discard(endpoint)
            client.complete(0, 0)
        else:
            # GET_CAPABILITIES and the rest: libusb falls back on its own.
            client.complete(-1, errno.ENOTTY)

    def reset(self, client):
        """A USB reset: the bootloader starts afresh (unless the bus says its reset does not), and what
        was in flight is given back; or, where the bus says so, the device comes back from it as another
        device, still in its boot state, and the reset fails as the kernel's does then."""
        self.log(("reset",))
        if self.bus.reset_reenumerates and not self.bus.reenumerated:
            # The kernel takes the device off the bus within the reset.
            self.bus.reenumerated = True
            self.reenumerate()
            client.complete(-1, errno.ENODEV)
            return
        client.complete(0, 0)
        with self.bus.lock:
            for connection in self.connections.values():
                for urb in connection.waiting:
                    urb.finish(-errno.EPROTO)
                    connection.done.append(urb)
                connection.waiting = []
        self.halted.clear()
        if self.bus.reset_forgets:
            self.epoch += 1
            self.page = None
            self.replies = []

    @staticmethod
    def interface_number(client):
        return struct.unpack("<I", bytes(client.get_arg().resolve(0, 4).retrieve()))[0]

    def submit(self, client, connection):
        layout = self.bus.urb
        data = client.get_arg().resolve(0, layout.size)
        raw = bytes(data.retrieve())
        kind, endpoint = raw[0], raw[1]
        length = struct.unpack_from("<i", raw, layout.buffer_length)[0]
        urb = Urb(layout, data.client_addr, kind, endpoint, length)
        bytes_out = bytes(data.resolve(layout.buffer, length).retrieve())
        if self.fault == SUBMISSION_REFUSED and not self.refused_submission and self.tilt_command(urb, bytes_out):
            self.refused_submission = True
            self.bus.note("the kernel refused the tilt command's submission (ENOMEM)")
            client.complete(-1, errno.ENOMEM)
            return
        client.complete(0, 0)
        if kind == URB_TYPE_CONTROL:
            self.control(urb, connection, bytes_out)
        elif kind == URB_TYPE_BULK and endpoint in self.halted:
            urb.finish(-errno.EPIPE)
            connection.done.append(urb)
        elif kind == URB_TYPE_BULK and self.part.boot_state():
            self.bootloader(urb, connection, bytes_out)
        elif kind == URB_TYPE_BULK:
            self.bulk(urb, connection, bytes_out)
        else:
            urb.finish(-errno.EPIPE)
            connection.done.append(urb)

    def tilt_command(self, urb, bytes_out):
        """Whether the URB is a tilt command: a 1414 motor's control request, a running audio device's
        bulk command."""
        if self.part.kind == "motor":
            return urb.kind == URB_TYPE_CONTROL and bytes_out[:2] == b"\x40\x31"
        return (self.part.kind == "audio" and not self.part.boot_state() and urb.kind == URB_TYPE_BULK and
                urb.endpoint == COMMAND_OUT)

    def reap(self, client, connection):
        if not connection.done:
            client.complete(-1, errno.EAGAIN)
            return
        urb = connection.done.pop(0)
        urb.write_back(client.get_arg().resolve(0, TESTBED_WORD_SIZE // 8))
        client.complete(0, 0)
        if urb.then is not None:
            GLib.idle_add(urb.then)

    def discard(self, client, connection):
        # The kernel completes a cancelled URB with -ENOENT.
        # The argument is the URB's address itself, not a pointer to it.
        pointer = self.bus.urb.pointer
        address = pointer.unpack(bytes(client.get_arg().retrieve())[:pointer.size])[0]
        for urb in connection.waiting:
            keeps = ((self.hung and self.fault == REPLY_NEVER_COMES_NOR_DISCARD) or
                     self.fault in (SILENT_NOR_DISCARD, SERIAL_SILENT_NOR_DISCARD))
            if urb.address == address and keeps:
                self.bus.note("%s took the discard of a URB, and keeps it" % self.part.name)
                client.complete(0, 0)
                return
            if urb.address == address:
                connection.waiting.remove(urb)
                urb.finish(-errno.ENOENT)
                connection.done.append(urb)
                client.complete(0, 0)
                return
        client.complete(-1, errno.EINVAL)

    def answer(self, urb, connection, status=0, payload=b"", actual=None):
        if urb.kind == URB_TYPE_BULK and len(payload) > urb.length:
            # A packet longer than what is left of the buffer: the host controller takes what fits and the
            # kernel says the device babbled.
            status, payload = -errno.EOVERFLOW, payload[:urb.length]
        urb.finish(status, payload, actual)
        connection.done.append(urb)

    def motor_command_fault(self, urb, connection):
        """Applies the fault, if any, to a command for the motor; whether it did."""
        if self.fault in (SILENT, SILENT_NOR_DISCARD):
            connection.waiting.append(urb)
            return True
        if self.fault == GONE:
            self.gone = True
            self.answer(urb, connection, -errno.ESHUTDOWN)
            return True
        return False

    def control(self, urb, connection, bytes_out):
        request_type, request, value, index, length = struct.unpack_from("<BBHHH", bytes_out)
        if request_type == 0x80 and request == 6 and value >> 8 == 3:
            # GET_DESCRIPTOR (string): the audio device's serial (string 3),
            # after the languages (string 0), as a host may read them.
            text = string_descriptor(self.bus.serial) if value & 0xFF else bytes([4, 3, 0x09, 0x04])
            if value & 0xFF and self.fault in (SERIAL_SILENT, SERIAL_SILENT_NOR_DISCARD, SERIAL_UNREAD):
                connection.waiting.append(urb)
                return
            self.answer(urb, connection, payload=text[:length])
            return
        if request_type == 0x40 and request == 0x31 and self.part.kind == "motor":
            self.log(("control", "%02x %02x %04x %04x" % (request_type, request, value, index)))
            self.bus.tilt_arrived.set()
            if not self.motor_command_fault(urb, connection):
                self.commanded = (time.monotonic(), struct.unpack("<h", struct.pack("<H", value))[0])
                self.answer(urb, connection)
            return
        if request_type == 0xC0 and request == 0x32 and self.part.kind == "motor":
            self.answer(urb, connection, payload=self.motor_state()[:length])
            return
        self.log(("control", "%02x %02x %04x %04x" % (request_type, request, value, index)))
        self.answer(urb, connection, -errno.EPIPE)  # a request this device does not know: a stall

    def motor_state(self):
        """The 1414's motor state: the accelerometer level at 1 g, the angle last asked for (half degrees),
        and the motor moving for the bus's motor_moves seconds after each command, then stopped, or at a
        limit (motor_stops_as)."""
        now = time.monotonic()
        with self.bus.lock:
            self.bus.state_reads.append(now)
        moved_at, half_degrees = self.commanded or (None, 0)
        moving = moved_at is not None and (self.bus.motor_moves is None or now < moved_at + self.bus.motor_moves)
        state = MOTOR_MOVING if moving else self.bus.motor_stops_as
        return struct.pack(">BBhhhbB", 0, 0, 0, 0, 819, half_degrees, state)

    def bulk(self, urb, connection, bytes_out):
        if self.part.kind != "audio":
            self.log(("bulk", "%02x" % urb.endpoint, bytes_out.hex()))
            self.answer(urb, connection, -errno.EPIPE)
            return
        if urb.endpoint == COMMAND_OUT:
            self.log(("bulk", "01", logged_command(bytes_out)))
            self.tags.append(struct.unpack_from("<I", bytes_out, 4)[0] if len(bytes_out) >= 8 else None)
            self.bus.tilt_arrived.set()
            if self.motor_command_fault(urb, connection):
                return
            self.answer(urb, connection, actual=len(bytes_out))
            magic, tag = struct.unpack_from("<II", bytes_out)
            if self.fault == WRONG_MAGIC:
                magic = 0x12345678
            else:
                magic = AUDIO_REPLY_MAGIC if magic == AUDIO_COMMAND_MAGIC else 0
            if self.fault in (FOREIGN_REPLIES, REPLY_LOST):
                pass  # its own reply never comes
            elif self.fault == FIRST_REPLY_LATE and len(self.tags) == 1:
                late = Reply(struct.pack("<III", magic, tag, 1))
                # Kept by the device, for whoever reads its reply endpoint next.
                GLib.timeout_add(4500, lambda: self.keep_reply(late))
            else:
                reply = struct.pack("<III", magic, tag, 0)
                packet = PADDED_REPLIES.get(self.fault, len(reply))
                self.replies.append(Reply(reply + b"\xee" * (packet - len(reply))))
        elif urb.endpoint == REPLY_IN and self.fault == FOREIGN_REPLIES:
            self.answer(urb, connection, payload=struct.pack("<III", AUDIO_REPLY_MAGIC, 0x7777, 0))
        elif urb.endpoint == REPLY_IN and self.fault == REPLY_HALTS:
            self.stall(urb, connection)
        elif urb.endpoint == REPLY_IN:
            connection.waiting.append(urb)
        self.send_replies(connection)

    def stall(self, urb, connection):
        """Stalls the URB: its endpoint stays halted until it is cleared."""
        self.halted.add(urb.endpoint)
        self.answer(urb, connection, -errno.EPIPE)

    def bootloader(self, urb, connection, bytes_out):
        """The audio device in its boot state: it takes the firmware upload alone (a halted endpoint's
        URBs stall before they reach it: submit)."""
        if self.hung:
            connection.waiting.append(urb)
        elif urb.endpoint == REPLY_IN:
            connection.waiting.append(urb)
            self.send_replies(connection)
        elif urb.endpoint != COMMAND_OUT:
            self.answer(urb, connection, -errno.EPIPE)
        elif self.page is not None:
            self.page_data(urb, connection, bytes_out)
        else:
            self.upload_command(urb, connection, bytes_out)

    def page_data(self, urb, connection, bytes_out):
        page = self.page
        if self.bus.hold_at == (HOLD_CHUNK, page.index, self.chunks) and not self.bus.holding.is_set():
            connection.waiting.append(urb)
            self.bus.hold(None)
            return
        self.chunks += 1
        page.data += bytes_out[:page.length - len(page.data)]
        self.answer(urb, connection, actual=len(bytes_out))
        if len(page.data) == page.length:
            self.page = None
            self.memory[page.address] = page.data
            self.reply(connection, page.tag, page.index)

    def upload_command(self, urb, connection, bytes_out):
        if len(bytes_out) != 24 or struct.unpack_from("<I", bytes_out)[0] != AUDIO_COMMAND_MAGIC:
            # Anything else, the LED command included: a bootloader does not know it.
            self.log(("bulk", "01", bytes_out.hex()))
            self.stall(urb, connection)
            return
        _, tag, length, command, address, _ = struct.unpack("<6I", bytes_out)
        index = self.upload_commands
        self.upload_commands += 1
        # The tags differ from run to run: the log leaves them out, and upload_tag_faults judges them.
        if command == UPLOAD_WRITE:
            self.log(("write page", "0x%x bytes at 0x%08x" % (length, address)))
        elif command == UPLOAD_BOOT:
            self.log(("boot", "at 0x%08x" % address))
        else:
            self.log(("bulk", "01", bytes_out.hex()))
        with self.bus.lock:
            self.bus.upload_tags.append((self.part.name, id(connection), tag))
        self.bus.upload_started.set()
        faulty = index >= self.bus.fault_at
        if index == self.bus.fault_at and self.fault in PULLED_AT_COMMAND:
            connection.waiting.append(urb)
            self.pulled()
        elif faulty and self.fault == SILENT:
            self.hung = True
            connection.waiting.append(urb)
        elif (faulty and self.fault == COMMAND_STALLS) or command not in (UPLOAD_WRITE, UPLOAD_BOOT):
            self.stall(urb, connection)
        else:
            self.answer(urb, connection, actual=len(bytes_out))
            if command == UPLOAD_WRITE and length > 0:
                self.page = Page(tag, length, address, index)
                self.chunks = 0
            else:
                self.reply(connection, tag, index, boots=command == UPLOAD_BOOT)

    def reply(self, connection, tag, index, boots=False):
        """Answers an upload command, after the bus's reply delay."""
        faulty = index >= self.bus.fault_at and self.fault in UPLOAD_FAULTS
        if faulty and self.fault in (REPLY_NEVER_COMES, REPLY_NEVER_COMES_NOR_DISCARD):
            self.hung = True
            return
        if index == self.bus.fault_at and self.fault in PULLED_BEFORE_REPLY:
            GLib.idle_add(self.pulled)
            return
        if faulty and self.fault == REPLY_STALLS:
            self.halted.add(REPLY_IN)
            answer = Reply(status=-errno.EPIPE)
        elif faulty and self.fault == REPLY_WRONG_MAGIC:
            answer = Reply(struct.pack("<III", 0x12345678, tag, 0))
        else:
            answer = Reply(struct.pack("<III", AUDIO_REPLY_MAGIC, tag, 0), boots=boots)

        epoch = self.epoch

        def send():
            with self.bus.lock:
                if self.epoch == epoch:
                    self.replies.append(answer)
                    self.send_replies(connection)
            return False

        if self.bus.hold_at == (HOLD_REPLY, index) and not self.bus.holding.is_set():
            # Once the hold is resumed, the reply is there for whoever reads next: no one, until the
            # next program does.
            self.bus.hold(send)
        elif self.bus.reply_delay:
            GLib.timeout_add(int(self.bus.reply_delay * 1000), send)
        else:
            send()

    def keep_reply(self, reply):
        """Keeps a reply, sent by the bus's loop, for whoever reads the reply endpoint next."""
        with self.bus.lock:
            self.replies.append(reply)
        return False

    def send_replies(self, connection):
        if not connection.is_open():
            # The kernel killed the URBs of a file as it was closed: none of them takes a reply, which
            # stays in the device for whoever reads next.
            connection.waiting = []
            return
        while self.replies:
            readers = [urb for urb in connection.waiting if urb.endpoint == REPLY_IN]
            if not readers:
                return
            connection.waiting.remove(readers[0])
            reply = self.replies.pop(0)
            if reply.boots:
                # The bootloader has jumped to the firmware, which is not yet answering: nothing sent to
                # the device is taken until it has left the bus (once the program has reaped the reply)
                # and come back.
                self.hung = True
                readers[0].then = self.leave
            self.answer(readers[0], connection, reply.status, reply.payload)

    def leave(self):
        """After its boot reply the device resets: it leaves the bus (leaves_after later), and comes back
        running its firmware."""
        self.bus.booted.set()
        if self.bus.leaves_once_held:
            # A program started now may reach the bus late (under an emulator, a second or more): the device
            # waits for it to find the device held, the state the case is about, then leaves; or, should it
            # never come, leaves all the same, and the case shows what that program did.
            self.leave_pending = True
            GLib.timeout_add(int(LEAVE_ANYWAY_AFTER * 1000), self.leave_if_pending)
            return False
        if self.bus.leaves_after:
            GLib.timeout_add(int(self.bus.leaves_after * 1000), self.leave_now)
            return False
        return self.leave_now()

    def leave_if_pending(self):
        # The claim refused in umockdev's thread clears the same flag (handle_ioctl): one of the two leaves.
        with self.bus.lock:
            pending, self.leave_pending = self.leave_pending, False
        if pending:
            self.leave_now()
        return False

    def leave_now(self):
        self.unplug()
        if self.fault != NEVER_COMES_BACK and self.bus.comes_back_after is not None:
            GLib.timeout_add(int(self.bus.comes_back_after * 1000), self.come_back)
        return False

    def unplug(self):
        """Leaves the bus for good, for now: what it had not answered completes with -ESHUTDOWN (unless its
        fault loses it)."""
        with self.bus.lock:
            for connection in self.connections.values():
                for urb in connection.waiting:
                    if self.fault in URB_KEPT:
                        continue
                    urb.finish(-errno.ESHUTDOWN)
                    connection.done.append(urb)
                if self.fault not in URB_KEPT:
                    connection.waiting = []
            self.gone = True
        self.log(("leaves the bus",))
        if not self.bus.departed.is_set():
            self.bus.departed_at = time.monotonic()
        self.bus.departed.set()
        self.bus.testbed.uevent(self.syspath(), "remove")
        self.bus.testbed.remove_device(self.syspath())

    def pulled(self):
        """Unplugged during the upload: the audio device alone, or its whole sensor, the parts under the hub
        first, as the kernel removes them."""
        if self.fault in SENSOR_PULLED:
            self.unplug_sensor()
        else:
            self.unplug()
        return False

    def unplug_sensor(self):
        """The whole sensor unplugged: the parts under its hub first, as the kernel removes them."""
        leaving = [device for device in self.bus.devices if device.sensor == self.sensor and not device.gone]
        for device in sorted(leaving, key=lambda device: device.path == device.sensor):
            device.unplug()

    def reenumerate(self):
        self.unplug()

        def join():
            self.bus.add(audio(self.part.product, False, name=self.part.name + " (reset)"), self.path, self.fault,
                         self.sensor, joining=True)
            return False

        GLib.timeout_add(100, join)
        return False

    def come_back(self):
        part = audio(self.part.product, self.fault != BACK_IN_BOOT_STATE, name=self.part.name + " (back)")
        self.bus.add(part, self.path, self.fault, self.sensor, joining=True)
        return False


class SensorBus:
    """A testbed with the given parts of a sensor on bus 1, and a thread answering them.

    sensors: several sensors instead, each a list of parts, each under a hub of its own, on the
    root hub's ports 1, 2, ... in this order, or at the places given; each part's name then starts
    with where its sensor is ("1-2 audio"). They are put on the bus from the last to the first, so
    that the device numbers, and the order the bus lists them in where that follows them, run
    against the port order;
    places: where each sensor's internal hub is, as its sysfs name ("1-2", "1-10", or "1-1.2"
    behind a hub of the bus's own on port 1, which is then added too);
    fault: one of the faults above, on the part that moves the motor (of every sensor);
    fault_at: the upload command an upload fault hits first (0: the first page);
    comes_back_after: seconds from the boot reply until the audio device is
    back, running its firmware (None: never);
    reply_delay: seconds the audio bootloader takes to answer each upload command;
    motor_moves: seconds a 1414's motor reports moving after each tilt command (None: for ever), and
    motor_stops_as the state it then reports (MOTOR_STOPPED or MOTOR_AT_LIMIT).
    program: the program that will use the bus, whose word size decides how its URBs are read (a bus
    told of none answers no URB).
    leaves_after: seconds from the boot reply's read until the audio device leaves the bus;
    leaves_once_held: the leaves_after count from the first claim another program is refused after the boot
    reply, not from the reply;
    reset_forgets: whether a reset puts the bootloader back in step (False: it keeps its page and its
    replies);
    hold_at: the step of the upload held until resume_hold (HOLD_CHUNK, HOLD_REPLY above);
    reset_reenumerates: the audio device's first reset makes it leave the bus and come back as another
    device, still in its boot state, a tenth of a second later.
    serial: the serial every part gives, and sysfs shows;
    motor_serial: whether a 1414's motor device has one too. By default it has none (its descriptor names
    no serial, and sysfs shows none), as no real one is known to.
    """

    def __init__(self, parts, fault=None, private_nodes=False, fault_at=0, comes_back_after=0.5, reply_delay=0,
                 sensors=None, journal=None, places=None, motor_moves=0, motor_stops_as=MOTOR_STOPPED,
                 program=None, leaves_after=0, leaves_once_held=False, reset_forgets=True, hold_at=None,
                 reset_reenumerates=False, serial=SERIAL, motor_serial=False):
        self.lock = threading.RLock()  # the bus's state, between umockdev's ioctl thread and the bus's loop
        self.serial = serial  # what each part gives as its serial, and sysfs shows
        self.motor_serial = motor_serial
        words = word_size(program) if program else None
        self.urb = URB_LAYOUTS[words] if words else None
        # A program of another word size than this testbed's needs a bridge at each device node.
        self.bridged = words is not None and words != TESTBED_WORD_SIZE
        if self.bridged and words != 32:
            raise ValueError("a %d-bit testbed has no bridge for a %d-bit program" % (TESTBED_WORD_SIZE, words))
        self.bridges = []
        self.transfers = []
        self.state_reads = []  # when the 1414's motor was asked for its state, which is no command
        # each upload command a bootloader took: (device, the open file it came through, its tag)
        self.upload_tags = []
        self.claimed_at = None  # when an interface was last claimed, on time.monotonic()
        self.motor_moves = motor_moves
        self.motor_stops_as = motor_stops_as
        self.notes = []  # what a failing case shows to explain itself: (time, text)
        self.started = time.monotonic()
        # A file that gets each entry of the log and each note as it happens, so that what the bus saw
        # is known even where this process dies before it can tell (in umockdev's code, say).
        self.journal = open(journal, "a", buffering=1) if journal else None
        self.fault_at = fault_at
        self.comes_back_after = comes_back_after
        self.reply_delay = reply_delay
        self.leaves_after = leaves_after
        self.leaves_once_held = leaves_once_held
        self.reset_forgets = reset_forgets
        self.reset_reenumerates = reset_reenumerates
        self.reenumerated = False
        self.hold_at = hold_at
        self.holding = threading.Event()  # the upload is held at hold_at
        self.held_since = None  # when HELD_THEN_FREED's first claim was refused
        self.held_action = None
        self.booted = threading.Event()  # the boot reply was read
        self.private_nodes = private_nodes
        self.upload_started = threading.Event()
        self.departed = threading.Event()  # a device has left the bus
        self.tilt_arrived = threading.Event()  # a tilt command reached the part that moves the motor
        self.departed_at = None  # when the first did, on time.monotonic()
        self.testbed = UMockdev.Testbed.new()
        self.devices = []  # the handlers, kept alive while the testbed calls them
        self.running = False
        several = sensors is not None
        laid_out = sensors if several else [parts] if parts else []
        places = places or ["1-%d" % port for port in range(1, len(laid_out) + 1)]
        for hub in sorted({place.rsplit(".", 1)[0] for place in places if "." in place}):
            self.add(internal_hub("hub %s" % hub), hub, None, hub)
        for hub, sensor in reversed(list(zip(places, laid_out))):
            named = (lambda name, hub=hub: "%s %s" % (hub, name)) if several else (lambda name: name)
            self.add(internal_hub(named("internal hub")), hub, None, hub)
            for port, part in enumerate(sensor, start=1):
                fault_here = fault if moves_motor(part, sensor) else None
                part = Part(named(part.name), part.product, part.bcd_device, part.interfaces, part.kind, part.vendor)
                self.add(part, "%s.%d" % (hub, port), fault_here, hub)
        for device in [device for device in self.devices if device.fault == NODE_GONE]:
            # What the listing shows of it is all that is left of its sensor.
            os.unlink(os.path.join(self.root(), device.node().lstrip("/")))
            for other in self.devices:
                if other.sensor == device.sensor and other is not device:
                    other.gone = True
                    self.testbed.remove_device(other.syspath())
        self.running = True
        self.loop = GLib.MainLoop()
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        # A quit that comes before the loop runs is lost, and the loop then runs for ever: the bus is
        # ready once its loop has answered.
        answering = threading.Event()
        GLib.idle_add(lambda: answering.set() or False)
        self.thread.start()
        if not answering.wait(LOOP_LIMIT):
            raise RuntimeError("the emulated bus's main loop did not start within %g s" % LOOP_LIMIT)

    def add(self, part, path, fault, sensor, joining=False):
        """Puts a part on the bus at a place (its sysfs name), with the next free device number;
        sensor: the sysfs name of its sensor's hub; joining: it joins a bus in use, which the log shows."""
        devnum = max([device.devnum for device in self.devices], default=1) + 1
        device = EmulatedDevice(self, part, fault, path, devnum, sensor)
        if joining:
            # Logged before the program can see it (adding the record may
            # announce it already), so that nothing it sends the device comes
            # first in the log.
            device.log(("joins the bus", device.node()))
        # The node answers, and whoever may open it can, before the record can announce it: a program
        # running as another user may open it at once, before open_to_everyone below.
        old_mask = os.umask(0)
        try:
            self.testbed.attach_ioctl(device.node(), device)
            if self.bridged:
                self.bridges.append(IoctlBridge(os.path.join(self.root(), "ioctl") + device.node(), self.note))
            os.umask(0o066 if self.private_nodes else 0)
            has_serial = part.kind != "motor" or self.motor_serial
            self.testbed.add_from_string(record(part, path, devnum, device.node(),
                                                None if fault in SERIAL_NOT_IN_SYSFS or not has_serial else self.serial,
                                                3 if has_serial else 0))
        finally:
            os.umask(old_mask)
        self.devices.append(device)
        self.open_to_everyone(self.private_nodes)
        if self.running:  # the program's hotplug sees it come
            self.testbed.uevent(device.syspath(), "add")
        return device

    def hold(self, action):
        """The upload has reached its hold: action (if any) is what resume_hold does."""
        self.note("the upload is held at %r" % (self.hold_at,))
        self.held_action = action
        self.holding.set()

    def resume_hold(self):
        """Lets the held step go on, in the bus's loop; whether one was held."""
        if not self.holding.is_set():
            return False
        if self.held_action is not None:
            GLib.idle_add(self.held_action)
        return True

    def open_to_everyone(self, private_nodes):
        """Lets a run as another user see the bus and, unless private_nodes, open its devices.

        The program's udev monitor makes a socket in the testbed's root
        folder. Each device node is a file under dev/, whose mode decides
        who may open it, as on a real system, and is backed by a socket
        under ioctl/, which every client must reach."""
        root = self.testbed.get_root_dir()
        nodes = os.path.join(root, "dev") + os.sep
        for folder, _, files in os.walk(root):
            os.chmod(folder, 0o755)
            for name in files:
                path = os.path.join(folder, name)
                mode = os.lstat(path).st_mode
                if path.startswith(nodes):
                    os.chmod(path, 0o600 if private_nodes else 0o666)
                elif stat.S_ISSOCK(mode):
                    os.chmod(path, 0o666)
                elif stat.S_ISREG(mode):
                    os.chmod(path, mode | stat.S_IROTH)
        os.chmod(root, 0o1777)

    def root(self):
        return self.testbed.get_root_dir()

    def log(self, entry):
        with self.lock:
            self.transfers.append((time.monotonic(), entry))
            self.write_journal(repr(entry))

    def note(self, text):
        with self.lock:
            self.notes.append((time.monotonic(), text))
            self.write_journal(text)

    def write_journal(self, text):
        if self.journal:
            self.journal.write("%7.3f %s\n" % (time.monotonic() - self.started, text))

    def story(self, since):
        """The log and the notes in time order, seconds from since: what a failing case prints."""
        with self.lock:
            events = [(moment, repr(entry)) for moment, entry in self.transfers] + list(self.notes)
        return ["%7.3f %s" % (moment - since, text) for moment, text in sorted(events)]

    def commands(self):
        """What the devices took, in order: one entry a command (a page's data is not one), and the
        audio device leaving the bus and coming back."""
        with self.lock:
            return [entry for _, entry in self.transfers]

    def timeline(self):
        """The same, each entry with the time.monotonic() at which it happened."""
        with self.lock:
            return list(self.transfers)

    def held(self):
        """Every file of a device node a program still has open, as (device, node, interfaces it claims);
        a closed file holds no claim, as in the kernel.

        umockdev 0.17 does not call client_vanished: a client that closes its file shows as no longer
        connected, but one that dies while umockdev reads or answers it is dropped by umockdev and
        still shows as connected. So a client is gone when it says so, or when nothing but these
        tables holds a reference to it any more."""
        with self.lock:
            return [(device.part.name, device.node(), sorted(connection.claimed))
                    for device in self.devices for client, connection in device.connections.items()
                    if client.get_connected() and client.__grefcount__ > 1]

    def upload_tag_faults(self):
        """What is wrong with the tags of the upload commands the bootloaders took: each must be new to the
        bus, so that a late reply to an earlier one is known as such, and each command's the one after the
        one before it through the same open file (a program's, across its resets)."""
        with self.lock:
            taken = list(self.upload_tags)
        faults = ["tag %d sent again" % tag for number, (_, _, tag) in enumerate(taken)
                  if tag in [earlier for _, _, earlier in taken[:number]]]
        faults += ["tag %d after %d" % (tag, before) for (device, opened, tag), (device_before, opened_before, before)
                   in zip(taken[1:], taken) if (device, opened) == (device_before, opened_before) and
                   tag != (before + 1) & 0xFFFFFFFF]
        return faults

    def uploaded(self):
        """What the audio bootloader was given to write, by address."""
        memory = {}
        for device in self.devices:
            memory.update(device.memory)
        return memory

    def close(self):
        self.loop.quit()
        self.thread.join(LOOP_LIMIT)
        if self.thread.is_alive():
            raise RuntimeError("the emulated bus's main loop did not end within %g s" % LOOP_LIMIT)
        for bridge in self.bridges:
            bridge.close()
        self.testbed.clear()
        with self.lock:
            if self.journal:
                self.journal.close()
                self.journal = None
        # umockdev complains (CRITICAL) when a client it dropped is finalized with its stream still
        # open: the clients are kept until this process ends.
        for device in self.devices:
            _FINISHED_CLIENTS.extend(device.connections)


_FINISHED_CLIENTS = []


def sysfs_path(path):
    """The device's folder under /sys for its sysfs name: 1-2.3 lies in 1-2, which lies in usb1."""
    hubs = [path[:end] for end in range(len(path)) if path[end] == "."]
    return "/devices/pci0000:00/0000:00:14.0/usb1/" + "/".join(hubs + [path])


def record(part, path, devnum, node, serial=None, serial_index=3):
    """The part in umockdev's record format, as a udev database entry with sysfs attributes; serial: what
    sysfs shows of the serial the kernel read from it as it enumerated it, where it shows one;
    serial_index: the string its descriptor names for its serial (0: none)."""
    attributes = {
        "idVendor": "%04x" % part.vendor, "idProduct": "%04x" % part.product, "bcdDevice": "%04x" % part.bcd_device,
        "busnum": "1", "devnum": str(devnum), "speed": "480", "bConfigurationValue": "1",
        "bNumConfigurations": "1", "bNumInterfaces": " %d" % len(part.interfaces),
    }
    if serial is not None:
        attributes["serial"] = serial
    lines = ["P: %s" % sysfs_path(path), "N: bus/usb/001/%03d" % devnum,
             "E: DEVNAME=%s" % node, "E: DEVTYPE=usb_device", "E: SUBSYSTEM=usb", "E: BUSNUM=001",
             "E: DEVNUM=%03d" % devnum]
    lines += ["A: %s=%s\\n" % item for item in attributes.items()]
    lines.append("H: descriptors=%s" % part.descriptors(serial_index).hex())
    return "\n".join(lines) + "\n"
