#!/usr/bin/env bash
# Runs the whole suite through ctest: run-tests.sh [<build folder> [<ctest
# arguments>...]], e.g. run-tests.sh build -R '^gui\.' for one area. Window
# tests need a display: without one the suite runs inside a virtual X server.
#
# No test may depend on the home of whoever runs the suite, nor read or write
# it: each test has a fresh home of its own (tests/support/fresh_home.h). To
# hold the suite to that, it runs under a home that breaks whatever looks
# there: its library location names a folder that is not there, and its film
# list is a named pipe, which blocks whoever opens it. The run fails when
# anything in that home changed or was read, and when the home the user
# database names has its Ostrel folder changed. A read that came with one of
# a decoy home beside it is a walk over the temporary folder, not the
# suite's doing: it is reported, and the run does not fail by it. JOBS (as
# `make test` passes it) says how many tests run at once; every core when it
# is not set.
set -euo pipefail
build=${1:-build}
shift || true
cd "$(dirname "$0")/.."
mkdir -p "$build/test-out"
export LIBGL_ALWAYS_SOFTWARE=1
jobs=${JOBS:-${OSTREL_TEST_JOBS:-$(nproc)}}

# A tree built with the sanitizers: an overflow, a leak or undefined
# behaviour fails the test, or the program it runs. Only leaks in system
# libraries, each listed with its reason in tests/sanitizer/leaks.supp, pass.
if grep -q '^OSTREL_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/leaks.supp
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

# Outside the build tree, so that nothing that walks the tree reads it. Two
# homes made alike side by side: the suite's, and a decoy that nothing the
# suite is given names. A program that looks in its home reaches the suite's
# alone; what walks the temporary folder (a du or find over it, by anyone on
# the machine) lists both, and says nothing of the suite.
outer=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-hostile-home.XXXXXX")
hostile=$outer/home
decoy=$outer/decoy
# Its library location names a folder that is not there, and its film list
# is a named pipe, which blocks whoever opens it. A read sets a file's or
# folder's access time only when it is older than the last change
# (relatime), so the Ostrel folder's start out old.
make_hostile_home() {
  mkdir -p "$1/.ostrel"
  printf '{"library": "%s/no-such-library"}\n' "$1" > "$1/.ostrel/location.json"
  mkfifo "$1/.ostrel/film_db.json"
  touch -a -d '2000-01-01' "$1/.ostrel" "$1/.ostrel/location.json"
}
make_hostile_home "$hostile"
make_hostile_home "$decoy"
user_home=$(getent passwd "$(id -u)" | cut -d: -f6 || true)

# The access times of a home's Ostrel folder and library location.
reads_of() { stat -c '%n read %X' "$1/.ostrel" "$1/.ostrel/location.json"; }
# Every entry of the suite's home with its kind, size and last change, and
# of the Ostrel folder of the home the user database names. The listing
# reads the suite's Ostrel folder, whose access time goes back as it was.
entries() {
  find "$hostile" -printf '%P %y %s %T@\n' | sort
  if [[ -n "$user_home" && -d "$user_home/.ostrel" ]]; then
    find "$user_home/.ostrel" -printf 'user %P %y %s %T@\n' | sort
  fi
  touch -a -d '2000-01-01' "$hostile/.ostrel"
}
reads_before=$(reads_of "$hostile")
decoy_before=$(reads_of "$decoy")
entries_before=$(entries)

# Every test says how much memory it holds, as the resource "memory" in MB
# (ostrel_tests, ostrel_test_memory): its peak measured alone with a margin
# (scripts/measure-test-memory.py), a hundred or two MB for most, a GB or
# more for an emulated scan in a window or the first-roll journey. ctest
# starts no more tests at once than the memory available now holds
# (suite-memory.sh: the host's, or its memory cgroup's when that is less),
# less an eighth for what runs beside them undeclared. A test that declares
# more than that figure asks for all of it (ctest reads the figure from
# OSTREL_TEST_MEMORY_MB), so that on a small machine it runs with no other
# test beside it instead of not at all. The figure is never below 512 MB,
# more than the tests that are no test program's declare (they are not held
# to the figure), so that none of them is refused.
source scripts/suite-memory.sh
memory_spec=$(cd "$build" && pwd)/test-out/memory-resources.json
available_mb=$(available_memory_mb)
suite_mb=$(suite_memory_mb)
printf '{"version": {"major": 1, "minor": 0}, "local": [{"memory": [{"id": "host", "slots": %d}]}]}\n' \
  "$suite_mb" > "$memory_spec"
export OSTREL_TEST_MEMORY_MB=$suite_mb
echo "The tests share ${suite_mb} MB (${available_mb:-unknown} MB available)."

# The virtual X server never resets: by default it does so each time its
# last client leaves, and closes the connections opened meanwhile, so that a
# window test that connects as another test's program ends finds no display
# (Xlib's XOpenDisplay returns null and says nothing).
status=0
if [[ -z "${DISPLAY:-}" ]]; then
  HOME=$hostile xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    --resource-spec-file "$memory_spec" "$@" || status=$?
else
  HOME=$hostile ctest --test-dir "$build" --output-on-failure -j "$jobs" --resource-spec-file "$memory_spec" "$@" ||
    status=$?
fi

reads_after=$(reads_of "$hostile")
decoy_after=$(reads_of "$decoy")
entries_after=$(entries)
if [[ "$entries_before" != "$entries_after" ||
      ( "$reads_before" != "$reads_after" && "$decoy_before" == "$decoy_after" ) ]]; then
  echo "The suite read or changed the home it was started with (< before, > after):" >&2
  diff <(echo "$reads_before"; echo "$entries_before") <(echo "$reads_after"; echo "$entries_after") >&2 || true
  exit 1
fi
# A walk over the temporary folder (another program's, on a shared
# machine) reads the suite's home as it reads the decoy: that is no fault of
# the suite, and the run cannot tell whether the suite read it as well.
if [[ "$reads_before" != "$reads_after" ]]; then
  echo "Something walked $(dirname "$outer") while the suite ran: it read the decoy home beside the suite's too, so the suite's home being read is not held against the suite:" >&2
  diff <(echo "$reads_before"; echo "$decoy_before") <(echo "$reads_after"; echo "$decoy_after") >&2 || true
fi
rm -rf "$outer"
# The fixtures that tests make once and share while the suite runs (the
# painted test rolls, the emulated scanner's default roll): gigabytes that
# only a failing run is worth keeping for. Each goes with the stamp that
# tells the next run it is made, so that run makes it again. The default
# roll's lock file stays: another run in this tree may hold it, and a lock
# file made in its place would not keep that run's makers apart.
if [[ $status -eq 0 ]]; then
  out=$build/test-out
  rm -rf "$out"/pipeline/emulated_default_roll.done "$out"/pipeline/emulated_default_roll "$out"/rolls
  # What a passing run leaves is screenshots and small outputs; a test that
  # leaves a scan or a roll behind fills a small machine's disk run by run.
  limit_mb=${OSTREL_TEST_OUT_LIMIT_MB:-1024}
  left_mb=$(du -sm "$out" | cut -f1)
  if (( left_mb > limit_mb )); then
    echo "The passing suite left ${left_mb} MB in $out, more than ${limit_mb} MB; the largest:" >&2
    du -am "$out" | sort -rn | sed -n '2,11p' >&2
    status=1
  fi
fi
exit "$status"
