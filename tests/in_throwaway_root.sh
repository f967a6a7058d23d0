#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a command as root of a throwaway copy of this machine, so that what it
# installs (dpkg -i) reaches neither the machine's own /usr nor dpkg's own
# database. In a mount namespace of its own, an overlay lies over /, its
# changes kept in memory (a tmpfs on LAYERS) and gone with the namespace;
# the command runs chrooted into it. The machine's /dev, /proc and /sys are
# bound in, and so is each FOLDER, at its own path: the overlay shows only
# the file system of / itself, not what is mounted on it.
#
# Usage: in_throwaway_root.sh LAYERS [FOLDER...] -- COMMAND...
# LAYERS is an empty folder of the caller's. Needs root (a mount namespace,
# overlayfs); the caller tells that case from a failing command.
set -eu

exec unshare --mount --propagation private sh -euc '
    layers=$1
    shift
    mount -t tmpfs -o mode=755 throwaway-root "$layers"
    mkdir "$layers/upper" "$layers/work" "$layers/root"
    root=$layers/root
    mount -t overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" throwaway-root "$root"
    for folder in /dev /proc /sys; do
        mount --rbind "$folder" "$root$folder"
    done
    while [ "$1" != -- ]; do
        mkdir -p "$root$1"
        mount --bind "$1" "$root$1"
        shift
    done
    shift
    exec chroot "$root" "$@"' in_throwaway_root "$@"
