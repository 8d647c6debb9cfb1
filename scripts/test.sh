#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"
build=${QUILLMERE_BUILD_DIR:-$repo/build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
