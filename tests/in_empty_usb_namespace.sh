#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a command where the machine's USB bus shows no device: in a mount
# namespace of its own, with empty folders over the bus's sysfs and device
# nodes, so that nothing it starts can find or open the machine's own USB
# devices (a sensor plugged in is never moved by a test). For programs that
# umockdev cannot reach: a cross-built one under qemu has no preload
# library of the build machine's.
#
# Usage: in_empty_usb_namespace.sh COMMAND...
# Making a mount namespace needs root; elsewhere the test is skipped with
# the reason (exit status 77), and in CI, which runs every test, it fails.
set -eu

# A plain chroot, whose / is no mount point, cannot make one either.
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1 ||
    ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: an empty USB bus for a program umockdev cannot reach needs a mount namespace (root, unshare; not in a plain chroot)"
    if [ "${CI:-}" = true ]; then
        echo "CI runs every test; a skipped one is a failure"
        exit 1
    fi
    exit 77
fi

exec unshare --mount --propagation private sh -euc '
    for folder in /sys/bus/usb /sys/class/usbmisc /dev/bus/usb; do
        if [ -d "$folder" ]; then
            mount -t tmpfs -o ro,mode=755 empty-usb-bus "$folder"
        fi
    done
    exec "$@"' in_empty_usb_namespace "$@"
