# SPDX-License-Identifier: Apache-2.0
"""A CPU quota for a case's program: a control group of its own that may run a small share of one
core, with a busy loop beside the program in it, as on a throttled machine (a container's quota, a
busy single-board computer, a CI runner).

The quota is the kernel's CFS bandwidth control: cpu.max in a cgroup v2 hierarchy whose cpu
controller can be enabled, or else cpu.cfs_quota_us and cpu.cfs_period_us in the cgroup v1 cpu
hierarchy, where a machine mounts its controllers that way. Both throttle the group the same way:
once it has used its share of a period, none of its processes runs until the next one.
"""

import os
import signal
import subprocess
import time

CGROUP_ROOT = "/sys/fs/cgroup"
PERIOD_US = 100000  # the kernel's default period


def cgroup2_mounts():
    """The mount points of cgroup v2 hierarchies, from /proc/self/mounts."""
    try:
        with open("/proc/self/mounts") as f:
            return [fields[1] for fields in (line.split() for line in f) if len(fields) > 2 and fields[2] == "cgroup2"]
    except OSError:
        return []


def read(path):
    with open(path) as f:
        return f.read().split()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Throttle:
    """A control group under share (of one core) with a busy loop in it; add() puts a process there,
    from between its fork and its exec. Where none can be made, why_not says why."""

    def __init__(self, name, share, period_us=PERIOD_US, busy_loops=1):
        self.share = share
        self.period_us = period_us
        self.busy_loops = busy_loops
        self.path = None
        self.why_not = None
        self.busy = []
        self.parent = None
        self.procs = None
        quota = int(period_us * share)
        reasons = []
        for mount in cgroup2_mounts():
            try:
                if "cpu" not in read(os.path.join(mount, "cgroup.controllers")):
                    reasons.append("the cgroup v2 hierarchy at %s has no cpu controller" % mount)
                    continue
                if "cpu" not in read(os.path.join(mount, "cgroup.subtree_control")):
                    write(os.path.join(mount, "cgroup.subtree_control"), "+cpu")
                self.path = self.make(os.path.join(mount, name))
                write(os.path.join(self.path, "cpu.max"), "%d %d" % (quota, period_us))
                return
            except OSError as error:
                reasons.append("cpu.max under %s: %s" % (mount, error.strerror))
                self.remove()
        v1 = os.path.join(CGROUP_ROOT, "cpu")
        if os.path.exists(os.path.join(v1, "cpu.cfs_quota_us")):
            try:
                self.path = self.make(os.path.join(v1, name))
                write(os.path.join(self.path, "cpu.cfs_period_us"), str(period_us))
                write(os.path.join(self.path, "cpu.cfs_quota_us"), str(quota))
                return
            except OSError as error:
                reasons.append("cpu.cfs_quota_us under %s: %s" % (v1, error.strerror))
                self.remove()
        else:
            reasons.append("no cgroup v1 cpu hierarchy at %s" % v1)
        self.why_not = "no control group with a CPU quota can be made here (%s)" % "; ".join(reasons)

    def make(self, path):
        os.mkdir(path)
        # Opened now, while /sys is the machine's: once a case's emulated bus stands, umockdev's preload
        # library in the driver shows it its testbed under /sys instead.
        self.parent = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.procs = os.open(os.path.join(path, "cgroup.procs"), os.O_WRONLY | os.O_CLOEXEC)
        return path

    def add(self):
        """Moves the calling process into the group."""
        os.write(self.procs, str(os.getpid()).encode())

    def throttled_periods(self):
        """How many periods the group was held back in: none means the quota never bit."""
        fd = os.open(os.path.join(os.path.basename(self.path), "cpu.stat"), os.O_RDONLY | os.O_CLOEXEC,
                     dir_fd=self.parent)
        with os.fdopen(fd) as f:
            fields = dict(line.split() for line in f if len(line.split()) == 2)
        return int(fields.get("nr_throttled", 0))

    def start_busy_loops(self):
        """Processes beside the program in the group that never stop running."""
        # Their standard streams are no one's: a driver's pipe they held would outlive the driver.
        self.busy = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"], preexec_fn=self.add,
                                      start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) for _ in range(self.busy_loops)]

    def remove(self):
        for busy in self.busy:
            busy.send_signal(signal.SIGKILL)
            busy.wait()
        self.busy = []
        if self.procs is not None:
            os.close(self.procs)
            self.procs = None
        if self.parent is not None:
            # A group is removed once its processes have gone: the program's have by now, or are killed
            # by the driver; a moment's retry covers a process still exiting.
            for _ in range(50):
                try:
                    os.rmdir(os.path.basename(self.path), dir_fd=self.parent)
                    break
                except OSError:
                    time.sleep(0.1)
            os.close(self.parent)
            self.parent = None
        self.path = None
