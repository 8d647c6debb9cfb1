#!/usr/bin/env bash
# Configures and builds everything (library, executable, tests, benchmarks) into build/.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$repo/build}
type=${CMAKE_BUILD_TYPE:-RelWithDebInfo}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$build" -j "$(nproc)"
