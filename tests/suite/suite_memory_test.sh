#!/usr/bin/env bash
# scripts/run-tests.sh shares among the tests seven eighths of the memory
# available, the host's or, when less, the room left in the memory cgroup
# the suite runs in (a container's limit, which the host's figure does not
# show), and never less than 512 MB. Each case runs the script on a build
# folder whose only test writes down the share it was given, with made-up
# /proc/meminfo, /proc/self/cgroup and cgroup folders, and checks the figure
# it printed, the one in the resource file ctest read and the test's own.
#   suite_memory_test.sh <source folder> <output folder>
set -uo pipefail
source_dir=$1
out=$2/suite-memory-cases
failures=0
source "$source_dir/tests/suite/one_test_run.sh"

G=1073741824
M=1048576
none=9223372036854771712  # what v1 shows for no limit

# name | MemAvailable in MB | /proc/self/cgroup's lines (";" between) |
# cgroup files under the root, <path>=<content> (";" between) | the MB
# available | the MB shared
cases=(
  "no limit on the cgroup|20000|4:memory:/ci/job;0::/|memory/ci/job/memory.limit_in_bytes=$none;memory/ci/job/memory.usage_in_bytes=$((300 * M))|20000|17500"
  "a v1 limit below the host's memory|20000|4:memory:/ci/job;0::/|memory/ci/job/memory.limit_in_bytes=$((1536 * M));memory/ci/job/memory.usage_in_bytes=$((100 * M));memory/ci/job/memory.stat=cache 1 \ntotal_inactive_file $((36 * M))|1472|1288"
  "a v1 limit above the host's memory|20000|4:memory:/ci/job;0::/|memory/ci/job/memory.limit_in_bytes=$((64 * G));memory/ci/job/memory.usage_in_bytes=$((100 * M))|20000|17500"
  "a v1 limit on the cgroup above|20000|4:memory:/ci/job;0::/|memory/ci/memory.limit_in_bytes=$((2 * G));memory/ci/memory.usage_in_bytes=$G;memory/ci/job/memory.limit_in_bytes=$none;memory/ci/job/memory.usage_in_bytes=$((10 * M))|1024|896"
  "a container's cgroup named as the host names it|20000|4:memory:/docker/0123abcd/job;0::/|memory/memory.limit_in_bytes=$none;memory/memory.usage_in_bytes=$G;memory/job/memory.limit_in_bytes=$G;memory/job/memory.usage_in_bytes=0|1024|896"
  "a v2 limit below the host's memory|20000|0::/ci.slice/job|cgroup.controllers=cpu memory;ci.slice/job/memory.max=$G;ci.slice/job/memory.current=$((200 * M));ci.slice/job/memory.stat=anon 1\ninactive_file $((100 * M))|924|809"
  "no v2 limit|20000|0::/ci.slice/job|cgroup.controllers=cpu memory;ci.slice/job/memory.max=max;ci.slice/job/memory.current=$((200 * M))|20000|17500"
  "a cgroup already at its limit|20000|4:memory:/ci/job;0::/|memory/ci/job/memory.limit_in_bytes=$G;memory/ci/job/memory.usage_in_bytes=$G|0|512"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name available self files want_available want_share <<<"$case"
  build="$out/${name//[^a-z0-9]/-}"
  fake="$build-files"
  rm -rf "$fake"
  mkdir -p "$fake/root"
  printf 'MemTotal: 33554432 kB\nMemAvailable: %d kB\n' $((available * 1024)) >"$fake/meminfo"
  printf '%b\n' "${self//;/\\n}" >"$fake/cgroup"
  IFS=';' read -ra entries <<<"$files"
  for entry in "${entries[@]}"; do
    mkdir -p "$(dirname "$fake/root/${entry%%=*}")"
    printf '%b\n' "${entry#*=}" >"$fake/root/${entry%%=*}"
  done
  one_test_run "$build" "echo \"\$OSTREL_TEST_MEMORY_MB\" >'$fake/given'" OSTREL_MEMINFO="$fake/meminfo" \
    OSTREL_PROC_CGROUP="$fake/cgroup" OSTREL_CGROUP_ROOT="$fake/root"
  given=$(cat "$fake/given" 2>/dev/null)
  slots=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["local"][0]["memory"][0]["slots"])' \
          "$build/test-out/memory-resources.json" 2>&1)
  if [[ $status -ne 0 || $output != *"The tests share $want_share MB ($want_available MB available)."* ||
        $slots != "$want_share" || $given != "$want_share" ]]; then
    echo "FAIL: $name: want $want_share MB shared of $want_available MB available (exit $status, resource file: $slots, the test: $given):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $name ($want_share of $want_available MB)"
    rm -rf "$build" "$fake"
  fi
done
exit $((failures > 0))
