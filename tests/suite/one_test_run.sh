# Sourced by the checks of scripts/run-tests.sh. one_test_run <build folder>
# <command> [<variable>=<value>...] runs the script, with the variables set,
# on a build folder made anew whose only test is <command> (in sh), started
# without a fresh home, its temporary folder <build folder>/tmp. It sets
# `output` (what the script printed) and `status` (how it ended). The
# caller sets `source_dir`, the source folder.
one_test_run() {
  local build=$1 command=$2
  shift 2
  rm -rf "$build"
  mkdir -p "$build/test-out" "$build/tmp"
  printf 'add_test(case "sh" "-c" [==[%s]==])\n' "$command" >"$build/CTestTestfile.cmake"
  output=$(env TMPDIR="$build/tmp" OSTREL_TEST_JOBS=1 "$@" bash "$source_dir/scripts/run-tests.sh" "$build" 2>&1)
  status=$?
}
