#!/usr/bin/env bash
# The one suppression in leaks.supp is for ONNX Runtime's own lost block:
# without it, a program that only makes and releases the library's
# environment and sessions leaks, every leak's first frame past malloc lies
# in the library, and the loss does not grow with the sessions made; with
# it, the program ends clean. When the library stops losing it, this fails,
# and the suppression can go.
#   onnxruntime_leak_check.sh <program> <libonnxruntime.so.1> <model.onnx> <leaks.supp>
set -uo pipefail
program=$1 library=$2 model=$3 suppressions=$4
failures=0
export ASAN_OPTIONS=detect_leaks=1

# lost <sessions>: sets `bytes` to what LeakSanitizer says was lost with
# that many sessions made (empty when it reported nothing).
lost() {
  local report
  bytes=""
  report=$(LSAN_OPTIONS= "$program" "$library" "$model" "$1" 2>&1)
  if [[ $report != *"ERROR: LeakSanitizer: detected memory leaks"* ]]; then
    echo "FAIL: with $1 sessions, no leak was reported; the suppression is no longer needed:"
    echo "$report"
    failures=$((failures + 1))
    return
  fi
  # Each leak's stack: frame #0 is the allocator, frame #1 who called it.
  local outside
  outside=$(grep -E '^ +#1 ' <<<"$report" | grep -v 'libonnxruntime\.so\.1' || true)
  if [[ -n $outside ]]; then
    echo "FAIL: with $1 sessions, a leak was allocated outside the library:"
    echo "$report"
    failures=$((failures + 1))
  fi
  bytes=$(sed -n 's/^SUMMARY: AddressSanitizer: \([0-9]*\) byte(s) leaked.*/\1/p' <<<"$report")
}

lost 1
one=$bytes
lost 4
four=$bytes
echo "lost with 1 session: ${one:-?} bytes; with 4: ${four:-?} bytes"
if [[ -z $one || $one != "$four" ]]; then
  echo "FAIL: the library's loss grows with the sessions made (1: ${one:-?}, 4: ${four:-?} bytes): a leak of ours?"
  failures=$((failures + 1))
fi
if ! out=$(LSAN_OPTIONS=suppressions=$suppressions "$program" "$library" "$model" 4 2>&1); then
  echo "FAIL: with the suppressions the program still fails:"
  echo "$out"
  failures=$((failures + 1))
fi
exit $((failures > 0))
