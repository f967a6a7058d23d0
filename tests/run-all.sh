#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and tests every configuration this machine has the tools for, and
# says which packages would enable the others. A configuration that fails
# does not stop the others: every one runs, and the end names each that
# failed, with a status that is not 0. In CI (CI=true) warnings are errors
# and a configuration that cannot run is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

in_ci=false
if [ "${CI:-}" = true ]; then
    in_ci=true
    export SENSOR_TILT_WERROR=ON
fi
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

has() { command -v "$1" >/dev/null 2>&1; }
has_pkg_config_module() { has pkg-config && pkg-config --exists "$1"; }
has_libfuzzer() {
    printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' |
        clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1
}

# The libusb builds run every test on an emulated USB bus.
has_umockdev="has umockdev-wrapper && /usr/bin/python3 -c 'import gi; gi.require_version(\"UMockdev\", \"1.0\")' 2>/dev/null"

passed=()
skipped=()
failed=()
advice=()  # for each skipped configuration, "NAME: the command that installs what it needs"
needed=()  # every package the skipped configurations need

# run_workflow NAME [CHECK PACKAGE]...: runs the workflow when every CHECK
# (a shell command) succeeds, and otherwise names the PACKAGEs to install.
run_workflow() {
    local workflow=$1
    shift
    local missing=()
    while [ "$#" -gt 0 ]; do
        eval "$1" || missing+=("$2")
        shift 2
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        # Unquoted: an entry may name several packages.
        local command
        command=$(tests/install_advice.sh ${missing[*]})
        echo "== $workflow: skipped; to run it: $command"
        skipped+=("$workflow")
        advice+=("$workflow: $command")
        needed+=(${missing[*]})
        return
    fi
    echo "== $workflow"
    if cmake --workflow --preset "$workflow"; then
        passed+=("$workflow")
    else
        echo "== $workflow: FAILED"
        failed+=("$workflow")
    fi
}

run_workflow default
run_workflow sanitize
run_workflow fuzz \
    "has clang++ && has_libfuzzer" "clang libclang-rt-14-dev"
# The Debian package's tests build it with dpkg-buildpackage, which checks
# the rest of its build dependencies itself, and name what is missing.
# package.deb validates the AppStream file (appstreamcli), package.source
# makes the upstream tarball with git.
has_debian_tools="has dpkg-buildpackage && has dh && has lintian && has hardening-check && has appstreamcli && has git"
# dpkg-buildpackage wants build-essential itself installed, not only a compiler.
has_build_essential="dpkg-query -W -f '\${Status}' build-essential 2>/dev/null | grep -q ' installed'"
run_workflow libusb \
    "has_pkg_config_module libusb-1.0" "libusb-1.0-0-dev pkgconf" \
    "$has_debian_tools && has man && has autopkgtest" "dpkg-dev debhelper lintian devscripts appstream git man-db autopkgtest" \
    "$has_build_essential" build-essential \
    "has udevadm && test -f /usr/lib/udev/rules.d/73-seat-late.rules" "udev systemd" \
    "$has_umockdev" "umockdev gir1.2-umockdev-1.0 python3-gi"
run_workflow libusb-sanitize \
    "has_pkg_config_module libusb-1.0" "libusb-1.0-0-dev pkgconf" \
    "$has_umockdev" "umockdev gir1.2-umockdev-1.0 python3-gi"
run_workflow libusb-arm64 \
    "has aarch64-linux-gnu-g++" g++-aarch64-linux-gnu \
    "has qemu-aarch64" qemu-user \
    "test -f /usr/lib/aarch64-linux-gnu/pkgconfig/libusb-1.0.pc" "libusb-1.0-0-dev:arm64" \
    "test -e /usr/lib/aarch64-linux-gnu/libstdc++.so.6" "libstdc++6:arm64" \
    "$has_debian_tools" "dpkg-dev debhelper lintian devscripts appstream git" \
    "$has_build_essential" build-essential \
    "has aarch64-linux-gnu-pkg-config" "pkgconf:arm64" \
    "dpkg-query -W -f '\${Status}' crossbuild-essential-arm64 2>/dev/null | grep -q ' installed'" \
    crossbuild-essential-arm64 \
    "has udevadm && test -f /usr/lib/udev/rules.d/73-seat-late.rules" "udev systemd" \
    "has umockdev-run" umockdev
run_workflow libusb-armhf \
    "has arm-linux-gnueabihf-g++" g++-arm-linux-gnueabihf \
    "has qemu-arm" qemu-user \
    "test -f /usr/lib/arm-linux-gnueabihf/pkgconfig/libusb-1.0.pc" "libusb-1.0-0-dev:armhf" \
    "test -e /usr/lib/arm-linux-gnueabihf/libstdc++.so.6" "libstdc++6:armhf" \
    "$has_debian_tools" "dpkg-dev debhelper lintian devscripts appstream git" \
    "$has_build_essential" build-essential \
    "has arm-linux-gnueabihf-pkg-config" "pkgconf:armhf" \
    "dpkg-query -W -f '\${Status}' crossbuild-essential-armhf 2>/dev/null | grep -q ' installed'" \
    crossbuild-essential-armhf \
    "has udevadm && test -f /usr/lib/udev/rules.d/73-seat-late.rules" "udev systemd" \
    "has umockdev-run" umockdev
# The i386 build's programs run on an x86-64 machine itself.
run_workflow libusb-i386 \
    "has i686-linux-gnu-g++" g++-i686-linux-gnu \
    "test -f /usr/lib/i386-linux-gnu/pkgconfig/libusb-1.0.pc" "libusb-1.0-0-dev:i386" \
    "test -e /usr/lib/i386-linux-gnu/libstdc++.so.6" "libstdc++6:i386" \
    "$has_debian_tools" "dpkg-dev debhelper lintian devscripts appstream git" \
    "$has_build_essential" build-essential \
    "has i686-linux-gnu-pkg-config" "pkgconf:i386" \
    "dpkg-query -W -f '\${Status}' crossbuild-essential-i386 2>/dev/null | grep -q ' installed'" \
    crossbuild-essential-i386 \
    "has udevadm && test -f /usr/lib/udev/rules.d/73-seat-late.rules" "udev systemd" \
    "has umockdev-run" umockdev
run_workflow windows-x64 \
    "has x86_64-w64-mingw32-g++-posix" g++-mingw-w64-x86-64-posix \
    "has wine" wine
run_workflow windows-x86 \
    "has i686-w64-mingw32-g++-posix" g++-mingw-w64-i686-posix \
    "has wine" wine \
    "test -x /usr/lib/wine/wine" "wine32:i386"

# What each failed test printed first (a case says there how it differs
# from what was expected), at the end, where a log cut short still shows
# it: at most 40 lines of each of the first 8 tests, per configuration.
show_failures() {
    local log="build/$1/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || return 0
    awk -v workflow="$1" '
        /^[0-9]+\/[0-9]+ Testing: / { name = $3; output = ""; lines = 0; next }
        /^Output:$/ { inside = 1; getline; next }
        /^<end of output>$/ { inside = 0; next }
        inside { if (lines++ < 40) output = output "   " $0 "\n"; next }
        /^Test Failed\.$/ || /^Test Fail Reason:$/ {
            if (shown++ < 8) printf "== %s: %s\n%s", workflow, name, output
        }' "$log"
}
for workflow in "${failed[@]}"; do
    show_failures "$workflow"
done

# The summary: what ran and passed, what failed, what was not tested at all
# and the command that installs what it needs, then the count.
total=$((${#passed[@]} + ${#failed[@]} + ${#skipped[@]}))
echo
echo "== summary: $((${#passed[@]} + ${#failed[@]})) of $total configurations built and tested, ${#skipped[@]} skipped (not tested)"
echo "== passed: ${passed[*]:-none}"
status=0
if [ "${#failed[@]}" -gt 0 ]; then
    echo "== failed: ${failed[*]}"
    status=1
fi
if [ "${#skipped[@]}" -gt 0 ]; then
    echo "== skipped: ${skipped[*]}"
    for line in "${advice[@]}"; do
        echo "   to test $line"
    done
    if [ "${#skipped[@]}" -gt 1 ]; then
        # Each package once, in the order first named.
        declare -A seen=()
        every=()
        for package in "${needed[@]}"; do
            [ -n "${seen[$package]:-}" ] || every+=("$package")
            seen[$package]=1
        done
        echo "   to test all ${#skipped[@]}: $(tests/install_advice.sh "${every[@]}")"
    fi
    if $in_ci; then
        echo "CI runs every configuration; a skipped one is a failure"
        status=1
    fi
fi
echo "configurations: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
exit "$status"
