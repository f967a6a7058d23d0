# SPDX-License-Identifier: Apache-2.0
"""Lets a 32-bit program's ioctls reach the build machine's 64-bit umockdev
testbed.

umockdev 0.17's preload library, in the program, and its testbed, in the
driver, speak over a Unix socket for each device node: every message is
three C longs, (what, a, b), and a memory read or write of the program's
is followed by its raw bytes. Each end takes the long of its own build, so
a 32-bit program (i386, armhf) and a 64-bit testbed do not understand each
other: the testbed aborts at the program's first ioctl. A bridge takes the
node's socket path, where the program's preload library looks for it, and
passes each message on to the testbed's socket, in the other end's words.

The testbed reads a pointer in the program's memory as a 64-bit word: the
32-bit program's pointer is that word's low half (both ends little-endian),
and the high half is whatever the program keeps beside it. So the bridge
gives the program the low half alone of every address.
"""

import os
import socket
import struct
import threading

# What a message says, as umockdev 0.17 numbers it: from the program, an
# ioctl, read or write on the node; from the testbed, a read or write of the
# program's memory (its bytes follow from the program, or to it), and the
# result, which ends the answer.
IOCTL, RESULT, READ_MEMORY, WRITE_MEMORY, READ, WRITE = 1, 3, 5, 6, 7, 8
PROGRAM_WORDS, TESTBED_WORDS = struct.Struct("<3I"), struct.Struct("<3Q")
LOW_HALF = 0xFFFFFFFF


def received(connection, length):
    """Exactly length bytes, or None where the other end closed first."""
    data = b""
    while len(data) < length:
        more = connection.recv(length - len(data))
        if not more:
            return None
        data += more
    return data


class IoctlBridge:
    """A bridge on a device node's socket path; the testbed's socket moves aside, and note(text) hears
    of a message the bridge cannot pass on."""

    def __init__(self, path, note):
        self.path = path
        self.testbed_path = path + ".testbed"
        self.note = note
        os.rename(path, self.testbed_path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                program, _ = self.listener.accept()
            except OSError:  # closed: the bus is gone
                return
            threading.Thread(target=self.serve, args=(program,), daemon=True).start()

    def serve(self, program):
        testbed = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            testbed.connect(self.testbed_path)
            while self.pass_request(program, testbed):
                pass
        except OSError:
            pass  # either end went: the other goes with it, as the program's own file would
        finally:
            testbed.close()
            program.close()

    def pass_request(self, program, testbed):
        """Passes one request of the program's and the testbed's whole answer; False once either end has
        closed."""
        header = received(program, PROGRAM_WORDS.size)
        if header is None:
            return False
        what, a, b = PROGRAM_WORDS.unpack(header)
        if what not in (IOCTL, READ, WRITE):
            self.note("the ioctl bridge of %s took a message it does not know from the program: %d"
                      % (self.path, what))
            return False
        testbed.sendall(TESTBED_WORDS.pack(what, a, b))
        while True:
            header = received(testbed, TESTBED_WORDS.size)
            if header is None:
                return False
            what, a, b = TESTBED_WORDS.unpack(header)
            if what not in (RESULT, READ_MEMORY, WRITE_MEMORY):
                self.note("the ioctl bridge of %s took a message it does not know from the testbed: %d"
                          % (self.path, what))
                return False
            program.sendall(PROGRAM_WORDS.pack(what, a & LOW_HALF, b & LOW_HALF))
            if what == RESULT:
                return True
            source, sink = (program, testbed) if what == READ_MEMORY else (testbed, program)
            data = received(source, b)
            if data is None:
                return False
            sink.sendall(data)

    def close(self):
        # A close alone would leave the accepting thread waiting on the socket for ever.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
