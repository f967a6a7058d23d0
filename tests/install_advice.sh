#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Prints the command that installs the Debian packages named, ready to copy
# as the user who runs it types it (root needs no sudo, and a fresh Debian
# has none): a package of another architecture (wine32:i386) is found only
# once dpkg knows that architecture and apt has read its lists.
set -eu
as_root=""
[ "$(id -u)" -eq 0 ] || as_root="sudo "
architectures=""
for package in "$@"; do
    case "$package" in
    *:*)
        architecture=${package##*:}
        case " $architectures " in
        *" $architecture "*) ;;
        *) architectures="$architectures $architecture" ;;
        esac
        ;;
    esac
done
advice=""
for architecture in $architectures; do
    advice="${advice}${as_root}dpkg --add-architecture $architecture && "
done
if [ -n "$architectures" ]; then
    advice="${advice}${as_root}apt-get update && "
fi
echo "${advice}${as_root}apt-get install $*"
