#!/usr/bin/env bash
# Builds the libFuzzer targets of the agent server's parsers with clang 16, outside the
# normal build: fuzz/build.sh [seconds-per-target] runs each target that long when given.
set -euo pipefail
fuzz=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$fuzz")
out=${QUILLMERE_FUZZ_DIR:-$repo/build-fuzz}
mkdir -p "$out"
sources=(
  src/error.cpp src/text/utf8.cpp src/text/unicode.cpp src/domain/enums.cpp
  src/mcp/json_text.cpp src/mcp/rpc.cpp src/mcp/args.cpp src/mcp/tool_list.cpp
  src/mcp/tool_call.cpp src/mcp/server.cpp src/mcp/resources.cpp src/mcp/vault_path.cpp
  src/mcp/prompts.cpp src/mcp/guide.cpp src/mcp/stdio.cpp src/mcp/settings.cpp
  src/mcp/engine_tools/relative_path.cpp src/files/files.cpp
)
# clang 16 (QUILLMERE_FUZZ=1 bash scripts/setup.sh) reads libstdc++ 12's <expected> once the
# concepts level it implements is announced.
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -I"$repo/src" $(pkg-config --cflags icu-uc))
libs=($(pkg-config --libs icu-uc) -lfmt -lspdlog)
for target in rpc_line settings; do
  clang++-16 "${flags[@]}" "$fuzz/fuzz_$target.cpp" "${sources[@]/#/$repo/}" "${libs[@]}" -o "$out/fuzz_$target"
  echo "built $out/fuzz_$target"
done
if [ $# -ge 1 ]; then
  for target in rpc_line settings; do
    mkdir -p "$out/corpus_$target"
    "$out/fuzz_$target" -max_total_time="$1" -max_len=4096 "$out/corpus_$target" "$fuzz/corpus/$target"
  done
fi
