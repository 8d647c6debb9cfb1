#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (QUILLMERE_FUZZ=1 bash scripts/setup.sh installs
# it), outside the normal build: fuzz/build.sh [seconds-per-target [target...]] also runs each
# target that long, from its seeds (build/fuzz-seeds, written by the normal build's
# fuzz_make_seeds, and fuzz/corpus/<target>). The normal build replays the same entry points
# over the seeds (ctest -L fuzz).
set -euo pipefail
fuzz=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$fuzz")
out=${QUILLMERE_FUZZ_DIR:-$repo/build-fuzz}
seeds=${QUILLMERE_FUZZ_SEEDS:-$repo/build/fuzz-seeds}
mkdir -p "$out"
if ! command -v clang++-16 >/dev/null; then
  echo "fuzz/build.sh needs clang 16 with libFuzzer: run QUILLMERE_FUZZ=1 bash scripts/setup.sh" >&2
  exit 1
fi

foundation=(src/error.cpp src/text/utf8.cpp src/text/unicode.cpp src/calendar/calendar.cpp)
documents=("${foundation[@]}" src/files/files.cpp
  src/domain/hash/hash.cpp src/convert/converted_note.cpp src/convert/extract.cpp
  src/convert/html_text.cpp src/convert/xlsx.cpp src/convert/xml_events.cpp
  src/convert/zip_archive.cpp)
document_libs=($(pkg-config --libs poppler-cpp libzip expat gumbo zlib libcrypto))
agent=("${foundation[@]}" src/domain/enums.cpp src/domain/note_files.cpp src/files/files.cpp src/mcp/json_text.cpp src/text/json_read.cpp
  src/engine/request_rules.cpp src/prompt/answer_language.cpp
  src/mcp/rpc.cpp src/mcp/args.cpp src/mcp/tool_list.cpp src/mcp/tool_call.cpp src/mcp/server.cpp
  src/mcp/resources.cpp src/mcp/vault_path.cpp src/mcp/prompts.cpp src/mcp/guide.cpp
  src/mcp/stdio.cpp src/mcp/message_batch.cpp src/mcp/running_calls.cpp src/text/compact_json.cpp
  src/mcp/engine_tools/vault_files.cpp)
settings=("${foundation[@]}" src/files/files.cpp src/mcp/mcp_settings.cpp src/mcp/json_text.cpp src/text/json_read.cpp
  src/mcp/args.cpp src/mcp/engine_tools/vault_files.cpp src/storage/sqlite/file_check.cpp)

sources_of() {
  case $1 in
    html | office_xml | xlsx | csv | zip) echo "${documents[@]}" ;;
    rpc_line) echo "${agent[@]}" ;;
    settings) echo "${settings[@]}" ;;
  esac
}
libs_of() {
  case $1 in
    html | office_xml | xlsx | csv | zip) echo "${document_libs[@]}" ;;
    settings) pkg-config --libs sqlite3 ;;
  esac
}

all_targets=(html office_xml xlsx csv zip rpc_line settings)
seconds=${1:-}
[ $# -ge 1 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

# clang 16 reads libstdc++ 12's <expected> once the concepts level it implements is announced.
version=$(sed -n 's/^project(quillmere VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g
  -DQUILLMERE_VERSION="\"$version\""
  -fsanitize=fuzzer,address,undefined -I"$repo/src" -I"$fuzz"
  $(pkg-config --cflags icu-uc poppler-cpp libzip expat gumbo))
common_libs=($(pkg-config --libs icu-uc) -lfmt -lspdlog)
build_target() {
  local target=$1
  local sources
  read -r -a sources <<<"$(sources_of "$target")"
  local libs
  read -r -a libs <<<"$(libs_of "$target")"
  # A target newer than every file under fuzz/ and src/ is built already.
  local binary="$out/fuzz_$target"
  if [ -x "$binary" ] && [ -z "$(find "$fuzz" "$repo/src" -newer "$binary" -print -quit)" ]; then
    echo "up to date $binary"
    return
  fi
  clang++-16 "${flags[@]}" "$fuzz/fuzz_$target.cpp" "${sources[@]/#/$repo/}" \
    "${libs[@]}" "${common_libs[@]}" -o "$out/fuzz_$target"
  echo "built $out/fuzz_$target"
}
# The targets build side by side, at most QUILLMERE_FUZZ_JOBS (4) clang processes at once.
running=0
for target in "${targets[@]}"; do
  if ((running >= ${QUILLMERE_FUZZ_JOBS:-4})); then
    wait -n
    running=$((running - 1))
  fi
  build_target "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n
  running=$((running - 1))
done

if [ -n "$seconds" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  # Memory and time per input are bounded as the readers promise: 2 GiB, 10 s.
  # A fixed seed: a run that passed here takes the same first steps on any machine.
  # Each target runs on one core, all of them side by side.
  fuzz_target() {
    local target=$1 work="$out/corpus_$target" given=()
    mkdir -p "$work"
    for folder in "$seeds/$target" "$fuzz/corpus/$target"; do
      [ -d "$folder" ] && given+=("$folder")
    done
    "$out/fuzz_$target" -seed=1 -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 "$work" "${given[@]}" 2>"$out/fuzz_$target.log"
  }
  pids=()
  for target in "${targets[@]}"; do
    fuzz_target "$target" &
    pids+=($!)
  done
  failed=0
  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
      echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$out/fuzz_$target.log" |
        awk '{print $2}') inputs in ${seconds} s, no failure"
    else
      tail -n 60 "$out/fuzz_$target.log"
      echo "fuzz_$target failed"
      failed=1
    fi
  done
  exit "$failed"
fi
