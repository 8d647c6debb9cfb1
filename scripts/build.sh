#!/usr/bin/env bash
# Configures and builds everything (library, executable, tests, benchmarks) into build/
# (or $QUILLMERE_BUILD_DIR); extra arguments go to the CMake configure step.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$repo/build}
type=${CMAKE_BUILD_TYPE:-RelWithDebInfo}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Several checkouts of the repo share one cache: paths are taken relative to the checkout.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$repo}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
