#!/usr/bin/env bash
# Renews the README's first-roll pictures (docs/first-roll/) from the
# screenshots of the end-to-end journey e2e.FirstRoll.FromScanPaneToExportedFiles.
#
#   scripts/update-first-roll-pictures.sh [build folder]
#
# Runs the journey first (in the real window under a virtual X server, a few
# minutes at the scanner's own pace) unless --no-run is given, when the
# screenshots of the last run are used. Nothing is changed unless the
# journey passed.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
run=1
build="$here/build"
for arg in "$@"; do
  case "$arg" in
    --no-run) run=0 ;;
    *) build="$(cd "$arg" && pwd)" ;;
  esac
done

cmake --build "$build" -j 6 --target e2e_tests first_roll_pictures
if [ "$run" = 1 ]; then
  LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" \
    ctest --test-dir "$build" -R '^e2e\.FirstRoll\.FromScanPaneToExportedFiles$' --output-on-failure
fi
"$build/tests/e2e/first_roll_pictures" "$build/test-out/first-roll" "$here/docs/first-roll"
