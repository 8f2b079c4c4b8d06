#!/usr/bin/env bash
# scripts/run-tests.sh fails a run in which a test read or changed the home
# the suite was started with, and passes one that left it alone. Each case
# runs the script on a build folder of its own whose only test is the case's
# command, started without a fresh home, in the hostile home itself.
#   hostile_home_test.sh <source folder> <output folder>
set -uo pipefail
source_dir=$1
out=$2/hostile-home-cases
failures=0
source "$source_dir/tests/suite/one_test_run.sh"

# name | the test's command (in sh, with the hostile home as HOME) | how the run must end
# (a walk over the temporary folder, as another program on the machine may
# make while the suite runs, reads the suite's home and the decoy beside it)
cases=(
  'leaves the home alone|true|passes'
  'walks the temporary folder|du -s "$TMPDIR" >/dev/null|warns'
  'reads the library location|cat "$HOME/.ostrel/location.json" >/dev/null|fails'
  'lists the Ostrel folder|ls "$HOME/.ostrel" >/dev/null|fails'
  'writes a file in the home|echo x >"$HOME/left-behind"|fails'
  'replaces the film list|rm "$HOME/.ostrel/film_db.json"; echo "{}" >"$HOME/.ostrel/film_db.json"|fails'
)
for case in "${cases[@]}"; do
  IFS='|' read -r name command outcome <<<"$case"
  build="$out/${name// /-}"
  one_test_run "$build" "$command"
  tmp="$build/tmp"
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 -name 'ostrel-hostile-home.*' | wc -l)
  walked=no
  [[ $output == *"read the decoy home"* ]] && walked=yes
  if [[ $outcome != fails && ( $status -ne 0 || $left -ne 0 ) ]]; then
    echo "FAIL: $name: the run should pass and leave no hostile home behind (exit $status):"
    echo "$output"
    failures=$((failures + 1))
  elif [[ ( $outcome == warns && $walked == no ) || ( $outcome == passes && $walked == yes ) ]]; then
    echo "FAIL: $name: the run should say whether something walked the temporary folder (said: $walked):"
    echo "$output"
    failures=$((failures + 1))
  elif [[ $outcome == fails && ( $status -eq 0 || $output != *"read or changed the home"* ) ]]; then
    echo "FAIL: $name: the run should fail for the home it touched (exit $status):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $name ($outcome)"
    rm -rf "$build"
  fi
done
exit $((failures > 0))
