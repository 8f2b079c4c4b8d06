#!/usr/bin/env bash
# Runs tests as run-tests.sh does while another process keeps every core
# busy, to hold them to a loaded machine: run-tests-busy.sh [<build folder>
# [<ctest arguments>...]], e.g.
#
#   JOBS=45 bash scripts/run-tests-busy.sh build -R '^gui\.'
#
# stress-ng runs one CPU worker per core, at the same priority as the tests,
# from before the first test until the last has ended; it is ended here
# however the run ends, and the run's status is the tests'.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v stress-ng >/dev/null || { echo "stress-ng is not installed (deps/tests.txt)" >&2; exit 2; }
# In a process group of its own (job control), ended as a group: stress-ng's
# workers outlive a signal to its first process alone.
set -m
stress-ng --cpu "$(nproc)" --cpu-method matrixprod --quiet &
load=$!
set +m
trap 'kill -TERM -- "-$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT
echo "stress-ng ($load) keeps $(nproc) cores busy"
status=0
bash scripts/run-tests.sh "$@" || status=$?
exit "$status"
