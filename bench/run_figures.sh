#!/usr/bin/env bash
# Every speed and memory figure of keyword recall, the retrieval pass, search_kb over stdio,
# ingest and the agent server, in one run, each section with the load average beside it:
#   bench_text_index   our keyword search against the exhaustive search and FTS5's bm25(),
#                      warm, cold and right after a commit
#   bench_retrieval    hybrid and keyword passes at 10k and 100k chunks for natural questions
#                      of seven shapes (first asks and asked again), stage by stage, keyword
#                      recall against the exhaustive search on fresh questions
#   mcp_search.mjs     search_kb over stdio at 100k chunks (p50/p95/p99 overall and per
#                      question shape, found share), the server's memory before and after
#                      searching, its processor time per search and while idle
#   bench_ingest       1,000 notes (time outside embedding against embedding time), and an
#                      unchanged re-ingest of 10k small notes
#   bench_vectors      the exact vector scan by thread count against the memory bandwidth of
#                      several cores; with the search_kb base at 100k, the approximate index's
#                      recall against the exact scan (and a few minutes of index rebuilds)
#
#   bash bench/run_figures.sh [full|small|500k]  (default full; small: about a tenth the size;
#                                                500k: keyword search, the passes and
#                                                search_kb at 500k, and the same at 100k)
#
# Writes everything to build/figures-<size>-<time>.txt as well as to the terminal. The
# synthetic bases are built on first use and cached under build/bench-data and TMPDIR; the
# search_kb base embeds every chunk with the generated model, which for 100k chunks takes
# about 12 minutes on a loaded 15-core machine the first time.
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-full}
case "$size" in
  full) chunks=100000; retrieval_filter='.'; notes=1000; small_notes=10000; calls=200 ;;
  small) chunks=10000; retrieval_filter='/10000/'; notes=200; small_notes=2000; calls=50 ;;
  # The keyword search, the passes (on the search_kb bases, model vectors) and search_kb run
  # at 500k and again at 100k; the vector benchmarks keep their 10k/100k tables. The search_kb
  # bases (4.5 GB and an hour or more to embed at 500k, 12 minutes at 100k) go under
  # QUILLMERE_BENCH_DATA, outside the repository.
  500k) chunks=500000; retrieval_filter='/100000/'; notes=1000; small_notes=10000; calls=200
        export QUILLMERE_BENCH_DATA=${QUILLMERE_BENCH_DATA:-${TMPDIR:-/tmp}/quillmere-bench-data} ;;
  *) echo "usage: bash bench/run_figures.sh [full|small|500k]" >&2; exit 2 ;;
esac

build=${QUILLMERE_BUILD_DIR:-build}
jobs=${QUILLMERE_BUILD_JOBS:-5}
cmake --build "$build" -j"$jobs" --target bench_text_index bench_retrieval bench_ingest \
  bench_vectors make_synthetic_kb quillmere-desktop >/dev/null

log="$build/figures-$size-$(date -u +%Y%m%dT%H%MZ).txt"
started=$(date +%s)
section() {
  printf '\n== %s (load average %s)\n' "$1" "$(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"
}
run() { "$@" 2>&1 | tee -a "$log"; }

echo "figures ($size) on $(nproc) cores, $(date -u)" | tee "$log"

# The search_kb base of $1 chunks (mcp_search.mjs writes it on first use).
model_home() { echo "${QUILLMERE_BENCH_DATA:-$build/bench-data}/mcp-search-$1-model-v2"; }
search_kb() {
  section "search_kb over stdio, $1 chunks, $2 mode; server memory and processor time"
  QUILLMERE_BUILD_DIR="$build" run node bench/mcp_search.mjs --chunks "$1" --calls "$calls" --mode "$2"
}

section "keyword search, $chunks chunks: ours against the exhaustive search and FTS5 bm25()"
QUILLMERE_BENCH_CHUNKS=$chunks run "$build/bench/bench_text_index"

section "retrieval pass and its stages"
run "$build/bench/bench_retrieval" --benchmark_filter="$retrieval_filter"

if [ "$size" = 500k ]; then
  for at in 500000 100000; do
    search_kb "$at" hybrid
    search_kb "$at" keyword
    section "retrieval pass and its stages on the search_kb base of $at chunks"
    QUILLMERE_BENCH_HOME=$(model_home "$at") run "$build/bench/bench_retrieval"
  done
else
  search_kb "$chunks" hybrid
fi

section "ingest of $notes notes with the generated model"
QUILLMERE_BENCH_NOTES=$notes run "$build/bench/bench_ingest"

section "unchanged re-ingest of $small_notes small notes"
QUILLMERE_BENCH_NOTES=$small_notes QUILLMERE_BENCH_PARAGRAPHS=1 \
  run "$build/bench/bench_ingest" --benchmark_filter='BM_FirstIngest|BM_UnchangedIngest'

section "exact vector scan"
# bench_vectors finds the 100k search_kb base under the build folder only.
if [ -n "${QUILLMERE_BENCH_DATA:-}" ] && [ -e "$(model_home 100000)/.complete" ] &&
   [ ! -e "$build/bench-data/mcp-search-100000-model-v2" ]; then
  mkdir -p "$build/bench-data"
  ln -s "$(cd "$(model_home 100000)" && pwd)" "$build/bench-data/mcp-search-100000-model-v2"
fi
run "$build/bench/bench_vectors"

section "done in $(( $(date +%s) - started )) s; written to $log"
