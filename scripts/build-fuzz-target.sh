#!/usr/bin/env bash
# Configures and builds the record reader's fuzz target with clang, exactly
# as fuzz/CMakeLists.txt documents, so that the command keeps working. It
# runs no fuzzing. The tree is build-fuzz beside the ordinary build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DOSTREL_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target record_reader_fuzz -j "${JOBS:-$(nproc)}"
