#!/usr/bin/env bash
# The whole suite built with the address and undefined-behaviour sanitizers, in build-asan/.
# Any sanitizer report fails the run; leaks inside the ONNX Runtime library itself are
# suppressed. The variables also reach the servers the tests start.
# Usage: test_sanitized.sh [build|test] (both when none is named)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
steps=${1:-build test}
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$repo/scripts/onnxruntime-leaks.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitized=$repo/build-asan
if [[ " $steps " == *" build "* ]]; then
  QUILLMERE_BUILD_DIR=$sanitized bash "$repo/scripts/build.sh" -DQUILLMERE_SANITIZE=ON -DQUILLMERE_BENCHMARKS=OFF
fi
if [[ " $steps " == *" test "* ]]; then
  cd "$sanitized"
  ctest --output-on-failure -j "$(nproc)" --timeout 900
fi
