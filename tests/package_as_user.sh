#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package with its tests as Debian's build machines and
# sbuild build it: as a user who is not root (nobody, uid 65534, whose home
# does not exist), with no network, from a copy of the tree's files that
# this user owns. The tests that need root skip and say why; all others
# must pass. CI runs it, so that a test that only passes as root cannot
# come back.
#
# Usage (as root, for the network namespace and the change of user):
#   tests/package_as_user.sh [PARALLEL]
# PARALLEL is dpkg-buildpackage's parallel= (default 2, as on a small build
# machine).
set -eu
cd "$(dirname "$0")/.."
parallel=${1:-2}
user=65534

if [ "$(id -u)" -ne 0 ]; then
    echo "package_as_user.sh needs root, to take the network away and become uid $user;" >&2
    echo "as another user, run dpkg-buildpackage -b -us -uc in a copy of the tree" >&2
    exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
# The tracked files as they are in the work tree, uncommitted changes too.
mkdir "$scratch/sensor-tilt"
git ls-files -z | tar --null -T - -c -f - | tar -x -f - -C "$scratch/sensor-tilt"
chown -R "$user:$user" "$scratch"

log=$scratch/build.log
status=0
# env -i: nothing of this shell's (CI=true, which fails a skipped test, above
# all); HOME as nobody's, a folder that does not exist.
unshare --net setpriv --reuid="$user" --regid="$user" --clear-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent LANG=C.UTF-8 \
    DEB_BUILD_OPTIONS="parallel=$parallel" \
    sh -c 'cd "$1" && exec dpkg-buildpackage -b -us -uc' package_as_user "$scratch/sensor-tilt" \
    >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 200 "$log"
    echo "== package as uid $user, offline: FAILED (status $status; the log's last 200 lines above)"
    exit 1
fi
# ctest's summary of the build's tests, and what skipped and why.
sed -n '/tests passed/,/^Total Test time/p' "$log"
grep -E '^[0-9]+: skipped: ' "$log" | sed 's/^[0-9]*: /  /' | sort -u
echo "== package as uid $user, offline: built, its tests passed"
