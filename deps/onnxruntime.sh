#!/usr/bin/env bash
# ONNX Runtime's CPU library for the orientation model, taken from the npm
# package that carries it. `npm pack` only downloads the package, so none of
# its install scripts run; the archive must match the pinned checksum before
# anything is taken out of it. The library lands in .deps/ (not tracked),
# where the build finds it and copies it beside the program.
set -euo pipefail
cd "$(dirname "$0")/.."

version=1.30.0
archive_sha256=6e3390d6b783e7be946fad629292799da28d0b42f84856e50d2c1b0383291e75
inside=package/bin/napi-v6/linux/x64/libonnxruntime.so.1
dest=.deps/onnxruntime-$version
lib=$dest/libonnxruntime.so.1

[[ -f "$lib" ]] && exit 0
# npm may come from elsewhere than Debian (a Node.js install of its own),
# so it is not in deps/*.txt; the Debian package only when there is none.
if ! command -v npm >/dev/null; then
  echo "Installing: npm"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends npm
fi

echo "Fetching ONNX Runtime $version (npm package onnxruntime-node)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --ignore-scripts --silent "onnxruntime-node@$version" >/dev/null)
tarball="$work/onnxruntime-node-$version.tgz"
echo "$archive_sha256  $tarball" | sha256sum --check --quiet --strict
tar -xzf "$tarball" -C "$work" "$inside"
mkdir -p "$dest"
cp "$work/$inside" "$lib.part"
mv "$lib.part" "$lib"
