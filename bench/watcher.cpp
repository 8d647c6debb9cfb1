// The vault watcher and the document converters, measured on real stores with the generated
// embedding model:
//   BM_SavedNoteSearchable   10k-note vault, default debounce (1.5 s): a sentence written into
//                            a note is found by the engine's search; p50 and p95 over 20 saves,
//                            as a ratio of the budget debounce + 1 s (goal: at most 1)
//   BM_IdleWatcher           the same watcher idle for 10 s: CPU of the process in % of one
//                            core (goal: under 1)
//   BM_OneNoteEditAt100kChunks  a synthetic base of 100k chunks: one note edited, then the
//                            watcher's ingest; rest_ms is the time outside the embedding model
//                            (goal: under 1000) and vector_index what the approximate index did
//   BM_PdfExtraction         a 200-page text PDF: our extraction against Debian's `pdftotext`
//                            on the same file, as a ratio (goal: at most 1.2)
// QUILLMERE_BENCH_NOTES (default 10000) and QUILLMERE_BENCH_CHUNKS (default 100000) set the
// sizes. Every benchmark reports the load average at its end (load_1m).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "../tests/support/documents.hpp"
#include "config_store/paths.hpp"
#include "convert/extract.hpp"
#include "engine/engine.hpp"
#include "files/files.hpp"
#include "notify/watcher.hpp"
#include "support/scratch_vault.hpp"
#include "support/synthetic_kb.hpp"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::env_size;
using bench::load_average;
using bench::must;
using bench::ScratchDir;
using bench::seconds;
using bench::write_file;

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A 10k-note vault, ingested, with a watcher running on default options.
struct WatchedVault {
  bench::GeneratedVault vault{"bench-watcher", env_size("QUILLMERE_BENCH_NOTES", 10'000), 1};
  config::Config& config = vault.config;
  std::vector<testing::GeneratedNote>& notes = vault.notes;
  engine::EnginePtr engine;
  std::unique_ptr<notify::Watcher> watcher;

  WatchedVault() {
    engine = must(engine::Engine::connect(config));
    must(engine->ingest({}));
    watcher = must(notify::start_watcher(engine, notify::WatchOptions{}));
    // The start-up ingest finds nothing to do; wait until it has run.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }

  bool finds(const std::string& query, const std::string& path) const {
    auto outcome = engine->search({.query = std::string(query)});
    if (!outcome) return false;
    return std::any_of(outcome->candidates.begin(), outcome->candidates.end(),
                       [&](const auto& hit) { return hit.source_path == path; });
  }
};

WatchedVault& watched_vault() {
  static WatchedVault instance;
  return instance;
}

void BM_IdleWatcher(benchmark::State& state) {
  auto& v = watched_vault();
  double cpu_pct = 0;
  for (auto _ : state) {
    double cpu = process_cpu_seconds();
    auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    cpu_pct = 100.0 * (process_cpu_seconds() - cpu) / seconds(Clock::now() - started);
  }
  state.counters["notes"] = static_cast<double>(v.notes.size());
  state.counters["cpu_pct_of_core"] = cpu_pct;
  state.counters["load_1m"] = load_average();
}
BENCHMARK(BM_IdleWatcher)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SavedNoteSearchable(benchmark::State& state) {
  auto& v = watched_vault();
  const double budget = notify::WatchOptions{}.debounce_ms / 1000.0 + 1.0;
  std::vector<double> latencies;
  std::vector<double> ingests_ms;  // the watcher's ingests, as their events report them
  size_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i, ++round) {
      const auto& note = v.notes[(round * 7919) % v.notes.size()];
      std::string word = fmt::format("quorvex{}zent", round);
      auto started = Clock::now();
      write_file(v.config.vault_path / note.rel_path,
                 note.text + "\n\nThe " + word + " lantern was mended.\n");
      while (!v.finds(word + " lantern", note.rel_path)) {
        if (Clock::now() - started > std::chrono::seconds(60)) {
          state.SkipWithError("the saved note was not found within 60 s");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      latencies.push_back(seconds(Clock::now() - started));
      while (auto event = v.watcher->events()->try_receive()) {
        if (auto* ingested = std::get_if<notify::WatchIngested>(&*event)) {
          ingests_ms.push_back(static_cast<double>(ingested->elapsed_ms.count()));
        }
      }
    }
  }
  auto at = [](std::vector<double>& values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * values.size()))];
  };
  state.counters["notes"] = static_cast<double>(v.notes.size());
  state.counters["p50_s"] = at(latencies, 0.50);
  state.counters["p95_s"] = at(latencies, 0.95);
  state.counters["p50_over_budget"] = at(latencies, 0.50) / budget;
  state.counters["p95_over_budget"] = at(latencies, 0.95) / budget;
  state.counters["ingest_p50_ms"] = at(ingests_ms, 0.50);
  // Where the rest goes: one search, and one ingest of the unchanged vault (the scan that
  // every watcher ingest makes), each timed on its own.
  auto search_started = Clock::now();
  v.finds("quorvex0zent lantern", v.notes[0].rel_path);
  state.counters["one_search_ms"] = 1000.0 * seconds(Clock::now() - search_started);
  v.watcher->stop();
  auto ingest_started = Clock::now();
  engine::EnginePtr again = must(engine::Engine::connect(v.config));
  must(again->ingest({}));
  state.counters["unchanged_ingest_ms"] = 1000.0 * seconds(Clock::now() - ingest_started);
  state.counters["load_1m"] = load_average();
}
BENCHMARK(BM_SavedNoteSearchable)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OneNoteEditAt100kChunks(benchmark::State& state) {
  ScratchDir dir{"bench-watcher"};
  auto paths = config_store::AppPaths::from_root(dir.path / "data");
  config::Config config = bench::synthetic_kb_config(paths, dir.path / "vault");
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  bench::SyntheticCorpus corpus;
  auto built = must(bench::write_synthetic_kb(
      config, corpus, {.chunks = env_size("QUILLMERE_BENCH_CHUNKS", 100'000)}));
  auto engine = must(engine::Engine::connect(config));
  must(engine->ingest({}));  // nothing changed: the synthetic base is what an ingest leaves
  size_t edit = 0;
  double rest_ms = 0;
  double total_ms = 0;
  std::string vector_index;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path note = config.vault_path / bench::synthetic_note_path((edit * 7919) % built.notes);
    auto text = files::read_whole_file(note);
    write_file(note, *text + fmt::format("\n\n编辑 {} 次。\n", edit++));
    state.ResumeTiming();
    auto started = Clock::now();
    auto report = must(engine->ingest({}));
    double elapsed = 1000.0 * seconds(Clock::now() - started);
    total_ms += elapsed;
    // The generated model embeds about 300 chunks a second; its share is estimated from the
    // chunks it embedded in this run.
    rest_ms += elapsed - 1000.0 * report.index.embedded / 300.0;
    vector_index = report.index.vector_index.value_or("not asked");
    if (report.pipeline.replaced != 1) state.SkipWithError("the edit was not seen");
  }
  state.counters["chunks"] = static_cast<double>(built.chunks);
  state.counters["ingest_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["rest_ms"] = rest_ms / static_cast<double>(state.iterations());
  state.counters["load_1m"] = load_average();
  state.SetLabel("vector_index: " + vector_index);
}
BENCHMARK(BM_OneNoteEditAt100kChunks)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfExtraction(benchmark::State& state) {
  ScratchDir dir{"bench-watcher"};
  std::vector<std::vector<std::string>> pages(200);
  for (size_t p = 0; p < pages.size(); ++p) {
    for (int line = 0; line < 48; ++line) {
      pages[p].push_back(
          fmt::format("Page {} line {}: the quick brown fox jumps over the lazy "
                      "dog while the committee reviews chapter {}.",
                      p + 1, line + 1, line % 7));
    }
  }
  fs::path pdf = dir.path / "report.pdf";
  write_file(pdf, testing::make_pdf(pages));
  std::string bytes = *files::read_whole_file(pdf);
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    auto text = convert::extract_markdown(pdf, "pdf", bytes);
    ours += seconds(Clock::now() - started);
    if (!text || text->find("Page 200 line 48") == std::string::npos) {
      state.SkipWithError("extraction failed");
      return;
    }
    std::string command =
        fmt::format("pdftotext '{}' '{}'", pdf.string(), (dir.path / "out.txt").string());
    started = Clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pdftotext failed (install poppler-utils)");
      return;
    }
    theirs += seconds(Clock::now() - started);
  }
  state.counters["ours_ms"] = 1000.0 * ours / static_cast<double>(state.iterations());
  state.counters["pdftotext_ms"] = 1000.0 * theirs / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / theirs;
  state.counters["load_1m"] = load_average();
}
BENCHMARK(BM_PdfExtraction)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
