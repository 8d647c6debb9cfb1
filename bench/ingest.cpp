// Whole ingests (pipeline and indexer) of a synthetic vault with the generated embedding
// model, real SQLite, vector table and full-text index:
//   BM_FirstIngest      every note new; the counter embed_pct is the share of the time
//                       spent inside the embedding model, overhead_pct what the rest adds
//                       on top of it (goal: at most 20%)
//   BM_UnchangedIngest  the same vault again with nothing changed (goal: under 1 s)
//   BM_OneNoteChanged   one note edited, then an ingest (goal: under 100 ms plus its
//                       embedding; the counter rest_ms is the time outside the model)
//   BM_LargeNoteAppend  one line appended to a large note, the unchanged chunks' vectors
//                       kept (/1) against the whole note embedded again (/0)
// QUILLMERE_BENCH_NOTES sets the number of notes (default 1000, so that a run takes a few
// minutes; the generated model embeds about 300 chunks a second here) and
// QUILLMERE_BENCH_PARAGRAPHS the most paragraphs per note (default 110, about 30 chunks at
// most, 15 on average). Many small notes (QUILLMERE_BENCH_NOTES=10000
// QUILLMERE_BENCH_PARAGRAPHS=1) measure the per-note cost of the unchanged and one-note runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "ingestion/indexer/indexer.hpp"
#include "ingestion/pipeline/pipeline.hpp"
#include "providers/embedding/local_provider.hpp"
#include "storage/sqlite/sqlite.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"
#include "support/scratch_vault.hpp"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;
using bench::env_size;
using bench::must;
using bench::seconds;
using bench::write_file;

// The real model, with the wall time of its calls added up.
class TimedEmbedder : public providers::EmbeddingProvider {
 public:
  explicit TimedEmbedder(std::shared_ptr<providers::embedding::LocalEmbeddingProvider> model)
      : model_(std::move(model)) {}
  std::string_view model_name() const override { return model_->model_name(); }
  size_t dim() const override { return model_->dim(); }
  Result<std::vector<providers::Embedding>> embed(
      const std::vector<std::string>& texts) const override {
    auto started = Clock::now();
    auto vectors = model_->embed(texts);
    spent_ += Clock::now() - started;
    return vectors;
  }
  Clock::duration take_spent() const { return std::exchange(spent_, Clock::duration{}); }

 private:
  std::shared_ptr<providers::embedding::LocalEmbeddingProvider> model_;
  mutable Clock::duration spent_{};
};

// One vault and data folder shared by the benchmarks, which run in order.
struct Bench {
  bench::GeneratedVault vault{"bench-ingest", env_size("QUILLMERE_BENCH_NOTES", 1000),
                              env_size("QUILLMERE_BENCH_PARAGRAPHS", 110)};
  config::Config& config = vault.config;
  std::vector<testing::GeneratedNote>& notes = vault.notes;
  std::optional<storage::sqlite::DbPool> pool;
  std::optional<TimedEmbedder> embedder;
  std::optional<storage::vectors::VectorStore> vectors;
  std::optional<storage::text_index::Bm25Index> text_index;

  Bench() {
    pool.emplace(must(storage::sqlite::connect(config.sqlite_path)));
    auto model = must(providers::embedding::LocalEmbeddingProvider::from_config(config));
    embedder.emplace(model);
    vectors.emplace(
        must(storage::vectors::VectorStore::open(config.vector_table_path, model->dim())));
    text_index.emplace(
        must(storage::text_index::Bm25Index::open_or_create(config.text_index_path, true)));
  }

  struct Outcome {
    ingestion::pipeline::PipelineReport pipeline;
    ingestion::indexer::IndexReport index;
    Clock::duration pipeline_time;
  };
  // As the engine does; without `reuse`, as it did before edited notes kept their vectors.
  Outcome ingest(bool reuse = true) {
    auto started = Clock::now();
    ingestion::indexer::ReusableVectors reusable;
    auto pipeline =
        must(ingestion::pipeline::run(*pool, config, {.reusable = reuse ? &reusable : nullptr}));
    auto pipeline_time = Clock::now() - started;
    auto index =
        must(ingestion::indexer::index_pending(config, *pool, *embedder, *vectors, *text_index,
                                               {.limit = std::nullopt,
                                                .batch_size = 64,
                                                .ensure_vector_index = true,
                                                .reusable = &reusable}));
    return {std::move(pipeline), std::move(index), pipeline_time};
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_FirstIngest(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    b.embedder->take_spent();
    auto started = Clock::now();
    auto outcome = b.ingest();
    double total = seconds(Clock::now() - started);
    double embed = seconds(b.embedder->take_spent());
    state.counters["notes"] = static_cast<double>(outcome.pipeline.scanned);
    state.counters["chunks"] = static_cast<double>(outcome.index.indexed);
    state.counters["total_s"] = total;
    state.counters["embed_s"] = embed;
    state.counters["pipeline_s"] = seconds(outcome.pipeline_time);
    state.counters["embed_pct"] = 100.0 * embed / total;
    state.counters["overhead_pct"] = 100.0 * (total - embed) / embed;
  }
}
BENCHMARK(BM_FirstIngest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_UnchangedIngest(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto outcome = b.ingest();
    if (outcome.pipeline.skipped != outcome.pipeline.scanned) state.SkipWithError("not skipped");
  }
}
BENCHMARK(BM_UnchangedIngest)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneNoteChanged(benchmark::State& state) {
  auto& b = bench();
  size_t edit = 0;
  double rest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& note = b.notes[(edit * 7919) % b.notes.size()];
    write_file(b.config.vault_path / note.rel_path,
               note.text + "\n\nEdit " + std::to_string(edit++) + ".\n");
    b.embedder->take_spent();
    state.ResumeTiming();
    auto started = Clock::now();
    auto outcome = b.ingest();
    auto total = Clock::now() - started;
    rest_ms += 1000.0 * seconds(total - b.embedder->take_spent());
    if (outcome.pipeline.replaced != 1) state.SkipWithError("the edit was not seen");
  }
  state.counters["rest_ms"] = rest_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneNoteChanged)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line appended to a large note (QUILLMERE_BENCH_LARGE_PARAGRAPHS, default 4000: about
// a thousand chunks), then an ingest; argument 1 keeps the unchanged chunks' vectors as the
// engine does, 0 embeds the whole note again as before. Both run in the same process, one
// after the other, so their ratio is taken at the same load.
void BM_LargeNoteAppend(benchmark::State& state) {
  auto& b = bench();
  static const std::string large_path = "large/one-large-note.md";
  static std::string text = [&] {
    std::mt19937 rng(5);
    std::string note =
        testing::note_text(0, env_size("QUILLMERE_BENCH_LARGE_PARAGRAPHS", 4000), rng);
    write_file(b.config.vault_path / large_path, note);
    b.ingest();
    return note;
  }();
  const bool reuse = state.range(0) == 1;
  double embedded = 0, reused = 0, embed_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    text += "One more line " + std::to_string(text.size()) + ".\n";
    write_file(b.config.vault_path / large_path, text);
    b.embedder->take_spent();
    state.ResumeTiming();
    auto outcome = b.ingest(reuse);
    embed_s += seconds(b.embedder->take_spent());
    embedded += static_cast<double>(outcome.index.embedded);
    reused += static_cast<double>(outcome.index.reused);
    if (outcome.pipeline.replaced != 1) state.SkipWithError("the edit was not seen");
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["embedded"] = embedded / runs;
  state.counters["reused"] = reused / runs;
  state.counters["embed_s"] = embed_s / runs;
}
BENCHMARK(BM_LargeNoteAppend)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
