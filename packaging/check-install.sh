#!/usr/bin/env bash
# Installs the built package with apt as a user would, checks the installed
# program, then purges it and checks that none of its files is left. It
# changes the system, so it runs only in CI (CI=true) and as root; whatever
# fails, the trap purges the package again.
#
# usage: packaging/check-install.sh build/ostrel_<version>-1_amd64.deb
set -euo pipefail

deb=${1:?usage: check-install.sh <package file>}
if [[ "${CI:-}" != true || $(id -u) -ne 0 ]]; then
  echo "check-install: runs only in CI as root (it installs and removes the package)" >&2
  exit 1
fi
if [[ $(dpkg-query -W -f='${Status}' ostrel 2>/dev/null || true) == "install ok installed" ]]; then
  echo "check-install: ostrel is already installed here; not touching it" >&2
  exit 1
fi
case "$deb" in /*) ;; *) deb="./$deb" ;; esac

purge() {
  local status=$?
  trap - EXIT
  if dpkg-query -W ostrel >/dev/null 2>&1; then
    echo "check-install: failed (status $status); purging the package" >&2
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ostrel >/dev/null 2>&1 || true
  fi
  exit "$status"
}
trap purge EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The package's files as it lists them, taken before anything is installed.
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "/", $6); print $6 }')
(( ${#files[@]} > 0 )) || { echo "check-install: $deb lists no files" >&2; exit 1; }

export DEBIAN_FRONTEND=noninteractive
# Recommends (a portal, xdg-utils) are left out: they are not the package's
# files, and a purge would leave them on the CI machine.
if ! apt-get install -y -qq --no-install-recommends "$deb"; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$deb"
fi

for f in "${files[@]}"; do
  [[ -f "$f" ]] || fail "$f is not installed"
done
[[ -x /usr/bin/ostrel ]] || fail "/usr/bin/ostrel is not executable"

selfcheck=$(/usr/bin/ostrel __selfcheck) || fail "ostrel __selfcheck ended with status $?"
[[ "$selfcheck" =~ ^ostrel\ 2\.1\.0\ self-check\ ok\ \(OpenCV\ [^\)]+\)$ ]] || fail "ostrel __selfcheck printed: $selfcheck"

# The package carries no OpenVINO: detection reports itself unusable, and
# names the package's own folder among the places it looked.
status=0
worker=$(/usr/bin/ostrel __lint-worker --check 2>&1) || status=$?
[[ $status -eq 3 ]] || fail "ostrel __lint-worker --check ended with status $status, not 3"
grep -qF "system package dir: /usr/lib/ostrel/openvino — not a directory" <<<"$worker" ||
  fail "ostrel __lint-worker --check does not name the system package dir as missing"
[[ ! -e /usr/lib/ostrel/openvino ]] || fail "/usr/lib/ostrel/openvino exists"
if (( failures > 0 )); then
  echo "ostrel __lint-worker --check wrote:" >&2
  echo "$worker" >&2
fi

apt-get purge -y -qq ostrel
for f in "${files[@]}"; do
  [[ ! -e "$f" ]] || fail "$f is left after the purge"
done
[[ ! -e /usr/lib/ostrel ]] || fail "/usr/lib/ostrel is left after the purge"
[[ ! -e /usr/share/doc/ostrel ]] || fail "/usr/share/doc/ostrel is left after the purge"
! dpkg-query -W ostrel >/dev/null 2>&1 || fail "dpkg still knows the package after the purge"

echo "check-install: ${#files[@]} files installed and purged, $failures failed check(s)"
(( failures == 0 ))
