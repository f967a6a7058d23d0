#!/usr/bin/env bash
# Builds and tests every configuration this machine has the tools for.
# In CI (CI=true) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${CI:-}" = true ]; then
    export SENSOR_TILT_WERROR=ON
fi
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

for workflow in default sanitize; do
    echo "== $workflow"
    cmake --workflow --preset "$workflow"
done
