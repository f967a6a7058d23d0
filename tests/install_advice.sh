#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Prints the command that installs the Debian packages named, ready to copy:
# a package of another architecture (wine32:i386) is found only once dpkg
# knows that architecture and apt has read its lists.
set -eu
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
    advice="${advice}sudo dpkg --add-architecture $architecture && "
done
if [ -n "$architectures" ]; then
    advice="${advice}sudo apt-get update && "
fi
echo "${advice}sudo apt-get install $*"
