#!/usr/bin/env bash
# The test programs' main checks for leaks itself once the tests have run,
# while every library is still loaded: a block a passing test lost fails the
# program even with the checker's own check at exit turned off, and the
# report names the function that lost it.
#   leak_check_in_main.sh <program>
set -uo pipefail
program=$1
report=$(ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0 LSAN_OPTIONS= "$program" 2>&1)
status=$?
failures=0
if [[ $report != *"[  PASSED  ] 1 test"* ]]; then
  echo "FAIL: the test itself did not pass"
  failures=$((failures + 1))
fi
if [[ $status -eq 0 ]]; then
  echo "FAIL: the program ended with 0 although its test lost a block"
  failures=$((failures + 1))
fi
if [[ $report != *"ERROR: LeakSanitizer: detected memory leaks"* || $report != *"lose_a_block"* ]]; then
  echo "FAIL: no leak report naming lose_a_block"
  failures=$((failures + 1))
fi
if [[ $failures -gt 0 ]]; then
  echo "$report"
  exit 1
fi
echo "the lost block was reported and the program ended with $status"
