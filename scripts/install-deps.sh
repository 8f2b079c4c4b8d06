#!/usr/bin/env bash
# Installs every Debian package the build and the tests use. The lists live in
# deps/*.txt, one package a line; each area keeps its own file. Packages that
# are already installed are skipped without touching the network.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(cat deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if (( ${#missing[@]} > 0 )); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for script in deps/*.sh; do
  [[ -e "$script" ]] || continue
  bash "$script"
done
