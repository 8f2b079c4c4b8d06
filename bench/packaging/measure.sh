#!/usr/bin/env bash
# The package has no hot path; what it costs is build time and disk. This
# times, in one run and from the same clean state, a plain build of the
# program and `make deb` (that build plus the package), and prints the
# package's installed size beside the size of the built program (which keeps
# its debug information; the packaged one is stripped). Both builds use the
# compiler cache the folder was configured with, if any.
#
# usage: bench/packaging/measure.sh [build folder]   (default: build, configured)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
[[ -f "$build/build.ninja" ]] || { echo "configure $build first (make configure)" >&2; exit 1; }
deb="$build/ostrel_2.1.0-1_amd64.deb"

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

ninja -C "$build" -t clean ostrel >/dev/null
t0=$(seconds)
cmake --build "$build" --target ostrel >/dev/null
t1=$(seconds)
ninja -C "$build" -t clean ostrel >/dev/null
rm -f "$deb"
t2=$(seconds)
make --no-print-directory deb BUILD="$build" >"$build/measure-deb.log" 2>&1
t3=$(seconds)

program=$(stat -c %s "$build/ostrel")
installed_kib=$(dpkg-deb -f "$deb" Installed-Size)
packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -tvf - ./usr/bin/ostrel | awk '{ print $3 }')
echo "plain build of ostrel:      $(elapsed "$t0" "$t1") s"
echo "make deb (build + package): $(elapsed "$t2" "$t3") s"
echo "build/ostrel:               $program bytes ($((program / 1048576)) MiB, with debug information)"
echo "installed size of ostrel:   $installed_kib KiB (/usr/bin/ostrel stripped: $packaged bytes)"
echo "package file:               $(stat -c %s "$deb") bytes"
