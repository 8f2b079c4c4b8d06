#!/usr/bin/env bash
# The end-to-end journey acts as a person does: through the window only.
# Fails when a source in the folder given (tests/e2e) names the emulated
# scanner's test interface or the program's own film-handling calls of the
# emulator, with which a test could feed film or set the pace behind the
# window's back, or answers the folder chooser in the person's place.
set -euo pipefail

folder="${1:?usage: person_only.sh <folder of the journey sources>}"
[ -d "$folder" ] || { echo "The folder $folder does not exist."; exit 2; }

# What a person cannot do: the emulator's header and namespace, and the
# calls that stand in for the photographer's hands.
pattern='emu_control|usb/emu/|usb::emu|(^|[^A-Za-z0-9_])emu::|namespace[[:space:]]+emu([^A-Za-z0-9_]|$)'
pattern+='|emulated_hands|power_on_emulated_scanner|insert_emulated_roll|take_emulated_film_out'
# The folder chooser's stand-in answer: a person types or picks the folder.
pattern+='|set_test_answer'

found=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.txt' --include='*.cmake' \
  "$pattern" "$folder" || true)
if [ -n "$found" ]; then
  echo "The journey's sources reach past the window into the emulated scanner; a person cannot:"
  echo "$found"
  exit 1
fi
count=$(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' \) | wc -l)
if [ "$count" -eq 0 ]; then
  echo "No sources found in $folder: nothing was checked."
  exit 1
fi
echo "$count sources in $folder act through the window only."
