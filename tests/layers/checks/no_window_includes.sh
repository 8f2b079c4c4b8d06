#!/usr/bin/env bash
# The command-line modes run without the window, so they take no rule from
# it: fails when one of the sources given includes a header of src/gui
# ("gui/..."). A rule both the window and a mode need belongs in an area
# below the window, where both include it. A source that is missing fails
# too, so that a renamed file cannot leave the check looking at nothing.
set -euo pipefail

[ "$#" -gt 0 ] || { echo "usage: no_window_includes.sh <source>..."; exit 2; }

missing=0
for source in "$@"; do
  if [ ! -f "$source" ]; then
    echo "The source $source does not exist: the check has nothing to look at."
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

found=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]gui/' "$@" || true)
if [ -n "$found" ]; then
  echo "A command-line mode includes a header of the window; move the rule it needs below src/gui:"
  echo "$found"
  exit 1
fi
echo "$# sources of the command-line modes include nothing of the window."
