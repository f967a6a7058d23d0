#!/usr/bin/env bash
# Builds and tests every configuration this machine has the tools for, and
# says which packages would enable the others. In CI (CI=true) warnings are
# errors and a configuration that cannot run is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

in_ci=false
if [ "${CI:-}" = true ]; then
    in_ci=true
    export SENSOR_TILT_WERROR=ON
fi
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

skipped=()

# run_workflow NAME [REQUIRED-COMMAND PACKAGE]...
run_workflow() {
    local workflow=$1
    shift
    local missing=()
    while [ "$#" -gt 0 ]; do
        command -v "$1" >/dev/null 2>&1 || missing+=("$2")
        shift 2
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "== $workflow: skipped; install ${missing[*]} to run it"
        skipped+=("$workflow")
        return
    fi
    echo "== $workflow"
    cmake --workflow --preset "$workflow"
}

run_workflow default
run_workflow sanitize
run_workflow windows-x64 \
    x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix \
    wine wine
run_workflow windows-x86 \
    i686-w64-mingw32-g++-posix g++-mingw-w64-i686-posix \
    wine wine \
    /usr/lib/wine/wine wine32:i386

if [ "${#skipped[@]}" -gt 0 ]; then
    echo "== skipped: ${skipped[*]}"
    if $in_ci; then
        echo "CI runs every configuration; a skipped one is a failure"
        exit 1
    fi
fi
