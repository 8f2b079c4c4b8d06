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
status=0
if [[ -z "${DISPLAY:-}" ]]; then
  xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
else
  ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
fi
# The fixtures that tests make once and share while the suite runs (the
# painted test rolls, the emulated scanner's default roll): gigabytes that
# only a failing run is worth keeping for. Each goes with the stamp or lock
# that tells the next run it is made, so that run makes it again.
if [[ $status -eq 0 ]]; then
  out=$build/test-out
  rm -rf "$out"/pipeline/emulated_default_roll.done "$out"/pipeline/emulated_default_roll \
         "$out"/pipeline/emulated_default_roll.lock "$out"/rolls
fi
exit "$status"
