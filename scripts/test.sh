#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test.
# QUILLMERE_BESIDE_TESTS, when set, is a command run at the lowest priority while the tests run
# (CI compiles its further build trees there); its failure fails this script too.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"
build=${QUILLMERE_BUILD_DIR:-$repo/build}
beside=
if [ -n "${QUILLMERE_BESIDE_TESTS:-}" ]; then
  (cd "$repo" && nice -n 19 bash -c "$QUILLMERE_BESIDE_TESTS") &
  beside=$!
fi
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=$?
if [ -n "$beside" ] && ! wait "$beside"; then
  echo "test.sh: the command beside the tests failed: $QUILLMERE_BESIDE_TESTS" >&2
  status=1
fi
exit "$status"
