/*
 * Times content_hash on a fixed 4096-byte string, built before the timed loop starts.
 */
#include <benchmark/benchmark.h>

#include "domain/hash/hash.hpp"

static void BM_ContentHash4K(benchmark::State& state) {
  std::string text(4096, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::domain::hash::content_hash(text));
}
BENCHMARK(BM_ContentHash4K);
BENCHMARK_MAIN();
