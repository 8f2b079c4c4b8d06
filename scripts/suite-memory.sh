# Sourced by run-tests.sh: how much memory the suite may hold, in MB.
#
# available_memory_mb prints the memory free for the suite now: the kernel's
# MemAvailable, or less when the suite runs in a memory cgroup with a limit
# (a container in CI: MemAvailable there is the host's, which the container
# may not have). A cgroup's room is its limit less what it holds, the
# reclaimable part of its page cache (inactive files) not counted, as the
# kernel reclaims that before it refuses memory; the smallest room of the
# suite's own cgroup and each cgroup above it counts, since a limit set
# higher up holds the cgroups below it too. Both cgroup versions are read:
#   v1: <root>/memory/<path>/memory.limit_in_bytes, memory.usage_in_bytes,
#       memory.stat total_inactive_file, <path> from the "memory" line of
#       /proc/self/cgroup;
#   v2: <root>/<path>/memory.max ("max" when none), memory.current,
#       memory.stat inactive_file, <path> from the "0::" line.
# Inside a container the path may name the cgroup as the host sees it while
# the container's mount starts at its own cgroup: the path's leading folders
# are then dropped until it names one that is there.
#
# suite_memory_mb prints what the suite's tests share: seven eighths of that
# (an eighth for what runs beside them undeclared: ctest, the X server),
# never under 512 MB.
#
# The files are read through variables, so that the figure can be checked on
# made-up ones: OSTREL_MEMINFO (/proc/meminfo), OSTREL_PROC_CGROUP
# (/proc/self/cgroup), OSTREL_CGROUP_ROOT (/sys/fs/cgroup).

# _cgroup_room_mb <folder> <limit file> <usage file> <inactive key>: the
# room of the cgroup at <folder> in MB, nothing when it has no limit or its
# files cannot be read.
_cgroup_room_mb() {
  local folder=$1 limit usage inactive
  [[ -r $folder/$2 && -r $folder/$3 ]] || return 0
  limit=$(<"$folder/$2") usage=$(<"$folder/$3")
  # "max", or v1's page-rounded largest figure: no limit.
  [[ $limit =~ ^[0-9]+$ && $usage =~ ^[0-9]+$ ]] || return 0
  (( ${#limit} < 19 )) || return 0
  inactive=$(awk -v key="$4" '$1 == key { print $2 }' "$folder/memory.stat" 2>/dev/null || true)
  [[ $inactive =~ ^[0-9]+$ ]] || inactive=0
  (( inactive <= usage )) || inactive=$usage
  local held=$(( usage - inactive ))
  if (( held >= limit )); then echo 0; else echo $(( (limit - held) / 1048576 )); fi
}

# _cgroup_rooms_mb <mount> <path> <limit file> <usage file> <inactive key>:
# the room of the cgroup at <path> under <mount> and of every cgroup above
# it up to the mount, one a line.
_cgroup_rooms_mb() {
  local mount=$1 path=$2
  shift 2
  path=${path#/}
  # The path as the host names it, inside a container whose mount is its own cgroup.
  while [[ -n $path && ! -d $mount/$path ]]; do
    if [[ $path == */* ]]; then path=${path#*/}; else path=; fi
  done
  while :; do
    _cgroup_room_mb "$mount${path:+/$path}" "$@"
    [[ -n $path ]] || break
    if [[ $path == */* ]]; then path=${path%/*}; else path=; fi
  done
}

available_memory_mb() {
  local meminfo=${OSTREL_MEMINFO:-/proc/meminfo} self=${OSTREL_PROC_CGROUP:-/proc/self/cgroup}
  local root=${OSTREL_CGROUP_ROOT:-/sys/fs/cgroup}
  local figures=() line path
  line=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' "$meminfo" 2>/dev/null || true)
  [[ $line =~ ^[0-9]+$ ]] && figures+=("$line")
  if [[ -r $self ]]; then
    # v1: "<id>:<controllers>:<path>", the memory controller among them.
    path=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3; exit }' "$self")
    if [[ -n $path && -d $root/memory ]]; then
      while read -r line; do figures+=("$line"); done < <(_cgroup_rooms_mb "$root/memory" "$path" \
        memory.limit_in_bytes memory.usage_in_bytes total_inactive_file)
    fi
    # v2: "0::<path>".
    path=$(awk -F: '$1 == "0" && $2 == "" { print $3; exit }' "$self")
    if [[ -n $path && -r $root/cgroup.controllers ]]; then
      while read -r line; do figures+=("$line"); done < <(_cgroup_rooms_mb "$root" "$path" \
        memory.max memory.current inactive_file)
    fi
  fi
  (( ${#figures[@]} > 0 )) || return 0
  local least=${figures[0]}
  for line in "${figures[@]}"; do (( line < least )) && least=$line; done
  echo "$least"
}

suite_memory_mb() {
  local available least_mb=512
  available=$(available_memory_mb)
  local share=$(( ${available:-0} - ${available:-0} / 8 ))
  (( share >= least_mb )) || share=$least_mb
  echo "$share"
}
