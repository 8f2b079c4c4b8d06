#!/usr/bin/env bash
# scripts/run-tests.sh fails a passing run that leaves more in the test
# output than its limit allows, and names what is largest there; a run that
# leaves little passes, and a failing run fails for its test alone. Each
# case runs the script on a build folder of its own whose only test writes
# into that folder's test output, with a limit of 1 MB.
#   left_output_test.sh <source folder> <output folder>
set -uo pipefail
source_dir=$1
out=$2/left-output-cases
failures=0
source "$source_dir/tests/suite/one_test_run.sh"

# name | the test's command (in sh, in the case's test output) | how the run must end
cases=(
  'leaves a small output|head -c 100000 /dev/zero >small.png|passes'
  'leaves a scan behind|mkdir -p kept-scan && head -c 3000000 /dev/urandom >kept-scan/image.tiff|fails for its size'
  'fails and keeps its scan|head -c 3000000 /dev/urandom >image.tiff; exit 1|fails for its test'
)
for case in "${cases[@]}"; do
  IFS='|' read -r name command outcome <<<"$case"
  build="$out/${name// /-}"
  one_test_run "$build" "cd '$build/test-out' && $command" OSTREL_TEST_OUT_LIMIT_MB=1
  told=no
  [[ $output == *"The passing suite left "*" MB in $build/test-out, more than 1 MB"* ]] && told=yes
  if [[ $outcome == passes && ( $status -ne 0 || $told == yes ) ]]; then
    echo "FAIL: $name: the run should pass (exit $status):"
    echo "$output"
    failures=$((failures + 1))
  elif [[ $outcome == 'fails for its size' && ( $status -eq 0 || $told == no || $output != *"kept-scan"* ) ]]; then
    echo "FAIL: $name: the run should fail for what it left, naming it (exit $status):"
    echo "$output"
    failures=$((failures + 1))
  elif [[ $outcome == 'fails for its test' && ( $status -eq 0 || $told == yes ) ]]; then
    echo "FAIL: $name: the run should fail for its test only (exit $status):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $name ($outcome)"
    rm -rf "$build"
  fi
done
exit $((failures > 0))
