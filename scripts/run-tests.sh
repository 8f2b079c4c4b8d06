#!/usr/bin/env bash
# Runs the whole suite through ctest. Window tests need a display: without
# one the suite runs inside a virtual X server. JOBS (as `make test` passes
# it) says how many tests run at once; every core when it is not set.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
mkdir -p "$build/test-out"
export LIBGL_ALWAYS_SOFTWARE=1
jobs=${JOBS:-$(nproc)}
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir "$build" --output-on-failure -j "$jobs"
fi
exec ctest --test-dir "$build" --output-on-failure -j "$jobs"
