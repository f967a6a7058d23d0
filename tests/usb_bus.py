"""An emulated USB bus holding the parts of a Kinect sensor, on umockdev.

The real libusb (and the libfreenect on it) in a program started under
umockdev-wrapper sees the devices put here in sysfs and /dev, and every
usbdevfs ioctl on their nodes comes here, to be answered as the device
would: interfaces are claimed, control and bulk transfers are answered, and
faults happen on demand. Every command a device takes is logged, so that a
test can check exactly what reached the motor.

Needs Debian's umockdev, gir1.2-umockdev-1.0 and python3-gi, and runs in a
process started by umockdev-wrapper, with Debian's /usr/bin/python3.
"""

import errno
import os
import stat
import struct
import threading

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import GLib, UMockdev  # noqa: E402

MICROSOFT = 0x045E

# usbdevfs ioctl numbers (the 'U' group), by their low byte.
SUBMITURB, DISCARDURB, REAPURB, REAPURBNDELAY = 10, 11, 12, 13
CLAIMINTERFACE, RELEASEINTERFACE = 15, 16
URB_TYPE_CONTROL, URB_TYPE_BULK = 2, 3
URB_SIZE = 56  # struct usbdevfs_urb on a 64-bit machine

AUDIO_COMMAND_MAGIC = 0x06022009
AUDIO_REPLY_MAGIC = 0x0A6FE000

# Faults a test can ask for, on the part that moves the motor.
BUSY = "busy"              # another program holds its interface
GONE = "gone"              # it leaves the bus during the tilt command
SILENT = "silent"          # it takes the tilt command and never completes it
WRONG_MAGIC = "wrong magic"  # its reply to a command does not start with the reply magic


def device_descriptor(product, bcd_device):
    return struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0, 0, 0, 64, MICROSOFT, product, bcd_device, 1, 2, 3, 1)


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


AUDIO_BULK = [(0x01, 2, 512, 0), (0x81, 2, 512, 0)]
ISO_IN = [(0x81, 1, 1920, 1), (0x82, 1, 1920, 1)]


class Part:
    """One USB device of a sensor."""

    def __init__(self, name, product, bcd_device, interfaces):
        self.name = name
        self.product = product
        self.bcd_device = bcd_device
        self.interfaces = interfaces

    def descriptors(self):
        return device_descriptor(self.product, self.bcd_device) + configuration(self.interfaces)


def motor():
    return Part("motor", 0x02B0, 0x0105, [interface(0, [])])


def camera(product, bcd_device):
    return Part("camera", product, bcd_device, [interface(0, ISO_IN)])


def audio(product, firmware_running):
    # With its firmware running the audio device shows a second interface
    # for the microphones; in its boot state, the bulk interface alone.
    interfaces = [interface(0, AUDIO_BULK)]
    if firmware_running:
        interfaces.append(interface(1, [(0x82, 1, 524, 1)]))
    return Part("audio", product, 0x010C, interfaces)


def model_parts(model, firmware_running=True):
    """The parts a sensor model puts on the bus."""
    if model == "1414":
        return [camera(0x02AE, 0x010B), motor(), audio(0x02AD, firmware_running)]
    if model == "1473":
        return [Part("hub", 0x02C2, 0x0100, [interface(0, [])]), camera(0x02AE, 0x010C),
                audio(0x02AD, firmware_running)]
    if model == "1517":
        return [camera(0x02BF, 0x010C), audio(0x02BE, firmware_running)]
    raise ValueError("no sensor model %r" % model)


def moves_motor(part, parts):
    """Whether this part is the one the motor's commands go to."""
    has_motor = any(p.name == "motor" for p in parts)
    return part.name == ("motor" if has_motor else "audio")


class Urb:
    """A URB the program submitted; its result reaches the program's memory when it is reaped."""

    def __init__(self, address, kind, endpoint, length):
        self.address = address  # where the URB lies in the program's memory
        self.kind = kind
        self.endpoint = endpoint
        self.length = length
        self.status = 0
        self.payload = b""
        self.actual = 0

    def finish(self, status, payload=b"", actual=None):
        self.status = status
        self.payload = payload
        self.actual = len(payload) if actual is None else actual

    def write_back(self, pointer):
        """Writes the result through the reap's pointer, which then points at this URB."""
        pointer.update(0, list(struct.pack("<Q", self.address)))
        data = pointer.resolve(0, URB_SIZE)
        if self.payload:
            buffer = data.resolve(16, self.length)
            buffer.update(8 if self.kind == URB_TYPE_CONTROL else 0, list(self.payload))
        data.update(4, list(struct.pack("<i", self.status)))
        data.update(28, list(struct.pack("<i", self.actual)))


class Connection:
    """One open file of a device node: its own claims and its URBs."""

    def __init__(self):
        self.done = []       # completed URBs, in order, for the reap
        self.waiting = []    # URBs the device has not answered (yet)


class EmulatedDevice(UMockdev.IoctlBase):
    def __init__(self, bus, part, fault):
        super().__init__()
        self.bus = bus
        self.part = part
        self.fault = fault
        self.connections = {}
        self.gone = False
        self.replies = []  # what the audio device will answer on its reply endpoint
        self.upload_seen = False

    def log(self, what):
        with self.bus.lock:
            self.bus.transfers.append((self.part.name,) + what)

    def do_client_vanished(self, client):
        self.connections.pop(client, None)

    def do_handle_ioctl(self, client):
        request = client.get_request()
        number = request & 0xFF
        connection = self.connections.setdefault(client, Connection())
        if self.gone and not (number in (REAPURB, REAPURBNDELAY) and connection.done):
            # A device that has left the bus still hands back what it finished.
            client.complete(-1, errno.ENODEV)
        elif number == SUBMITURB:
            self.submit(client, connection)
        elif number in (REAPURB, REAPURBNDELAY):
            self.reap(client, connection)
        elif number == DISCARDURB:
            self.discard(client, connection)
        elif number == CLAIMINTERFACE:
            if self.fault == BUSY:
                client.complete(-1, errno.EBUSY)
            else:
                client.complete(0, 0)
        elif number == RELEASEINTERFACE:
            client.complete(0, 0)
        else:
            # GET_CAPABILITIES and the rest: libusb falls back on its own.
            client.complete(-1, errno.ENOTTY)
        return True

    def submit(self, client, connection):
        data = client.get_arg().resolve(0, URB_SIZE)
        raw = bytes(data.retrieve())
        kind, endpoint = raw[0], raw[1]
        length = struct.unpack_from("<i", raw, 24)[0]
        urb = Urb(data.client_addr, kind, endpoint, length)
        bytes_out = bytes(data.resolve(16, length).retrieve())
        client.complete(0, 0)
        if kind == URB_TYPE_CONTROL:
            self.control(urb, connection, bytes_out)
        elif kind == URB_TYPE_BULK:
            self.bulk(urb, connection, bytes_out)
        else:
            urb.finish(-errno.EPIPE)
            connection.done.append(urb)

    def reap(self, client, connection):
        if not connection.done:
            client.complete(-1, errno.EAGAIN)
            return
        urb = connection.done.pop(0)
        urb.write_back(client.get_arg().resolve(0, 8))
        client.complete(0, 0)

    def discard(self, client, connection):
        # The kernel completes a cancelled URB with -ENOENT.
        # The argument is the URB's address itself, not a pointer to it.
        address = struct.unpack("<Q", bytes(client.get_arg().retrieve())[:8])[0]
        for urb in connection.waiting:
            if urb.address == address:
                connection.waiting.remove(urb)
                urb.finish(-errno.ENOENT)
                connection.done.append(urb)
                client.complete(0, 0)
                return
        client.complete(-1, errno.EINVAL)

    def answer(self, urb, connection, status=0, payload=b"", actual=None):
        urb.finish(status, payload, actual)
        connection.done.append(urb)

    def motor_command_fault(self, urb, connection):
        """Applies the fault, if any, to a command for the motor; whether it did."""
        if self.fault == SILENT:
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
            # GET_DESCRIPTOR (string): libfreenect reads the audio device's serial.
            text = string_descriptor("A00366A08793039A") if value & 0xFF else bytes([4, 3, 0x09, 0x04])
            self.answer(urb, connection, payload=text[:length])
            return
        if request_type == 0x40 and request == 0x31 and self.part.name == "motor":
            self.log(("control", "%02x %02x %04x %04x" % (request_type, request, value, index)))
            if not self.motor_command_fault(urb, connection):
                self.answer(urb, connection)
            return
        self.log(("control", "%02x %02x %04x %04x" % (request_type, request, value, index)))
        self.answer(urb, connection, -errno.EPIPE)  # a request this device does not know: a stall

    def bulk(self, urb, connection, bytes_out):
        if self.part.name != "audio" or len(self.part.interfaces) < 2:
            # In its boot state the audio device takes no command but the
            # firmware upload, which these tests never complete: it shows
            # in the log once, however many transfers it took.
            if not self.upload_seen:
                self.upload_seen = True
                self.log(("firmware upload",))
            if self.fault == SILENT:
                connection.waiting.append(urb)
            else:
                self.answer(urb, connection, -errno.EPIPE)
            return
        if urb.endpoint == 0x01:
            self.log(("bulk", "01", bytes_out.hex()))
            if self.motor_command_fault(urb, connection):
                return
            self.answer(urb, connection, actual=len(bytes_out))
            magic, tag = struct.unpack_from("<II", bytes_out)
            if self.fault == WRONG_MAGIC:
                magic = 0x12345678
            else:
                magic = AUDIO_REPLY_MAGIC if magic == AUDIO_COMMAND_MAGIC else 0
            self.replies.append(struct.pack("<III", magic, tag, 0))
        elif urb.endpoint == 0x81:
            connection.waiting.append(urb)
        self.send_replies(connection)

    def send_replies(self, connection):
        while self.replies:
            readers = [urb for urb in connection.waiting if urb.endpoint == 0x81]
            if not readers:
                return
            connection.waiting.remove(readers[0])
            self.answer(readers[0], connection, payload=self.replies.pop(0))


class SensorBus:
    """A testbed with the given parts on bus 1, and a thread answering them."""

    def __init__(self, parts, fault=None, private_nodes=False):
        self.lock = threading.Lock()
        self.transfers = []
        self.testbed = UMockdev.Testbed.new()
        self.devices = []  # the handlers, kept alive while the testbed calls them
        for number, part in enumerate(parts, start=1):
            devnum = number + 1
            node = "/dev/bus/usb/001/%03d" % devnum
            self.testbed.add_from_string(record(part, number, devnum, node))
            device = EmulatedDevice(self, part, fault if moves_motor(part, parts) else None)
            self.testbed.attach_ioctl(node, device)
            self.devices.append(device)
        self.open_to_everyone(private_nodes)
        self.loop = GLib.MainLoop()
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()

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

    def commands(self):
        with self.lock:
            return list(self.transfers)

    def close(self):
        self.loop.quit()
        self.thread.join()
        self.testbed.clear()


def record(part, number, devnum, node):
    """The part in umockdev's record format, as a udev database entry with sysfs attributes."""
    attributes = {
        "idVendor": "%04x" % MICROSOFT, "idProduct": "%04x" % part.product, "bcdDevice": "%04x" % part.bcd_device,
        "busnum": "1", "devnum": str(devnum), "speed": "480", "bConfigurationValue": "1",
        "bNumConfigurations": "1", "bNumInterfaces": " %d" % len(part.interfaces),
    }
    lines = ["P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d" % number, "N: bus/usb/001/%03d" % devnum,
             "E: DEVNAME=%s" % node, "E: DEVTYPE=usb_device", "E: SUBSYSTEM=usb", "E: BUSNUM=001",
             "E: DEVNUM=%03d" % devnum]
    lines += ["A: %s=%s\\n" % item for item in attributes.items()]
    lines.append("H: descriptors=%s" % part.descriptors().hex())
    return "\n".join(lines) + "\n"
