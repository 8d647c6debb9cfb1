// Vector table: exact search against FAISS's flat index, against one plain pass over the same
// matrix on one core and against the same pass split over several cores (the memory
// bandwidth the machine offers), the matrix's own scan by thread count, the IVF-PQ build and
// query with its recall, the recall of the approximate path on the base built with the
// generated embedding model, and the resident memory of a process holding a large table open.
//
// Debian's FAISS build runs IndexFlatL2 on its scalar reference kernel (the library is built
// for the baseline x86-64 instruction set, without AVX2), so beating it says little; the
// plain passes are the yardstick.
//
// Run: build/bench/bench_vectors [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>
#include <immintrin.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "config_store/paths.hpp"
#include "domain/hash/hash.hpp"
#include "providers/embedding/local_provider.hpp"
#include "retrieval/text_rules.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/vectors/ann_index.hpp"
#include "storage/vectors/ann_tuning.hpp"
#include "storage/vectors/distance.hpp"
#include "storage/vectors/matrix.hpp"
#include "storage/vectors/table.hpp"
#include "storage/vectors/vector_store.hpp"
#include "support/synthetic_kb.hpp"
#include "text/segment.hpp"

namespace {

using quillmere::storage::vectors::VectorStore;
namespace detail = quillmere::storage::vectors::detail;

constexpr size_t kDim = 512;
constexpr size_t kTopK = 40;
constexpr size_t kQueries = 64;

std::vector<float> normalized(std::vector<float> v) {
  float norm = 0;
  for (float x : v) norm += x * x;
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// Unit vectors: uniform on the sphere, or grouped around 1000 topics (closer to what an
// embedding model produces for a vault, and the case an inverted file is made for).
std::vector<std::vector<float>> unit_vectors(size_t count, bool clustered, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  auto gaussian = [&] {
    std::vector<float> v(kDim);
    for (float& x : v) x = normal(random);
    return v;
  };
  std::vector<std::vector<float>> topics;
  if (clustered) {
    std::mt19937 topic_random(42);
    for (int t = 0; t < 1000; ++t) {
      std::vector<float> v(kDim);
      for (float& x : v) x = normal(topic_random);
      topics.push_back(normalized(v));
    }
  }
  std::vector<std::vector<float>> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto v = gaussian();
    if (clustered) {
      const auto& topic = topics[random() % topics.size()];
      for (size_t d = 0; d < kDim; ++d) v[d] = topic[d] + 0.05f * v[d];
    }
    rows.push_back(normalized(std::move(v)));
  }
  return rows;
}

struct Table {
  std::string folder;
  std::vector<std::vector<float>> rows;
  std::vector<float> flat;
  std::unique_ptr<VectorStore> store;
};

// A temporary folder, removed when the benchmark process ends.
std::string make_temp_folder() {
  struct Folders {
    std::vector<std::string> paths;
    ~Folders() {
      for (const auto& path : paths) std::filesystem::remove_all(path);
    }
  };
  static Folders folders;
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  folders.paths.push_back(pattern);
  return pattern;
}

// One table per (rows, clustered), written once through the store and kept open.
Table& table(size_t count, bool clustered) {
  static std::map<std::pair<size_t, bool>, std::unique_ptr<Table>> tables;
  auto& slot = tables[{count, clustered}];
  if (slot) return *slot;
  slot = std::make_unique<Table>();
  slot->folder = make_temp_folder();
  slot->rows = unit_vectors(count, clustered, 1);
  for (const auto& row : slot->rows) slot->flat.insert(slot->flat.end(), row.begin(), row.end());
  slot->store = std::make_unique<VectorStore>(*VectorStore::open(slot->folder + "/vectors", kDim));
  constexpr size_t kBatch = 1000;
  for (size_t start = 0; start < count; start += kBatch) {
    std::vector<std::string> ids;
    for (size_t i = start; i < std::min(count, start + kBatch); ++i)
      ids.push_back("c_" + std::to_string(i));
    auto batch = std::span(slot->rows).subspan(start, ids.size());
    if (!slot->store->add_rows(ids, batch)) std::abort();
  }
  return *slot;
}

const std::vector<std::vector<float>>& queries(bool clustered) {
  static std::map<bool, std::vector<std::vector<float>>> cached;
  auto& q = cached[clustered];
  if (q.empty()) q = unit_vectors(kQueries, clustered, 99);
  return q;
}

void BM_ExactSearch_Ours(benchmark::State& state) {
  auto& t = table(static_cast<size_t>(state.range(0)), false);
  const auto& qs = queries(false);
  size_t i = 0;
  for (auto _ : state) {
    auto hits = t.store->search(qs[i++ % qs.size()], kTopK);
    benchmark::DoNotOptimize(hits);
  }
}

detail::VectorMatrix matrix_of(const Table& t);

void BM_ExactSearch_FaissFlatL2(benchmark::State& state) {
  auto& t = table(static_cast<size_t>(state.range(0)), false);
  faiss::IndexFlatL2 index(kDim);
  index.add(static_cast<faiss::Index::idx_t>(t.rows.size()), t.flat.data());
  const auto& qs = queries(false);
  std::vector<float> distances(kTopK);
  std::vector<faiss::Index::idx_t> labels(kTopK);
  size_t i = 0;
  for (auto _ : state) {
    index.search(1, qs[i++ % qs.size()].data(), kTopK, distances.data(), labels.data());
    benchmark::DoNotOptimize(labels.data());
  }
  // The same hits as the store's search, in the same order: the ratio compares equal work.
  size_t same = 0;
  for (const auto& q : qs) {
    index.search(1, q.data(), kTopK, distances.data(), labels.data());
    auto ours = t.store->search(q, kTopK);
    bool equal = ours && ours->size() == kTopK;
    for (size_t h = 0; equal && h < kTopK; ++h)
      equal = (*ours)[h].chunk_id == "c_" + std::to_string(labels[h]);
    same += equal ? 1 : 0;
  }
  state.counters["same_top40_pct"] = 100.0 * static_cast<double>(same) / qs.size();
  state.SetLabel(
      "one thread: compare with BM_ExactScan_Threads/<rows>/1, not with the four threads of "
      "BM_ExactSearch_Ours; Debian FAISS: scalar reference kernel, no AVX2");
}

// The matrix's exact scan alone, by the most threads it may use (the store uses
// VectorMatrix::kScanThreads).
void BM_ExactScan_Threads(benchmark::State& state) {
  auto& t = table(static_cast<size_t>(state.range(0)), false);
  static std::map<size_t, detail::VectorMatrix> matrices;
  auto [it, made] = matrices.try_emplace(t.rows.size());
  if (made) it->second = matrix_of(t);
  const detail::VectorMatrix& matrix = it->second;
  const auto& qs = queries(false);
  size_t i = 0;
  for (auto _ : state) {
    detail::TopK best(kTopK);
    matrix.scan(qs[i++ % qs.size()].data(), 0, static_cast<uint32_t>(matrix.slots()), best,
                static_cast<size_t>(state.range(1)));
    benchmark::DoNotOptimize(best.take_sorted());
  }
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time of the whole process per search when searches come one at a time with
// a pause between them, as at the agent server: OpenMP's workers spinning after each parallel
// region show here and not in the wall time. Compare the default run (passive wait) with one
// under `OMP_WAIT_POLICY=` (the library's own default).
void BM_ScanCpuBetweenSearches(benchmark::State& state) {
  auto& t = table(100000, false);
  static const detail::VectorMatrix matrix = matrix_of(t);
  const auto& qs = queries(false);
  const auto pause = std::chrono::milliseconds(state.range(0));
  size_t i = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    detail::TopK best(kTopK);
    matrix.scan(qs[i++ % qs.size()].data(), 0, static_cast<uint32_t>(matrix.slots()), best,
                detail::VectorMatrix::kScanThreads);
    benchmark::DoNotOptimize(best.take_sorted());
    std::this_thread::sleep_for(pause);
    cpu += process_cpu_seconds() - before;
  }
  state.counters["process_cpu_ms_per_search"] = cpu * 1e3 / static_cast<double>(state.iterations());
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  state.SetLabel(fmt::format("OMP_WAIT_POLICY='{}'", policy ? policy : "(unset)"));
}

__attribute__((target("avx2"))) float plain_sum(const float* data, size_t count) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  for (size_t i = 0; i + 32 <= count; i += 32) {
    a0 = _mm256_add_ps(a0, _mm256_loadu_ps(data + i));
    a1 = _mm256_add_ps(a1, _mm256_loadu_ps(data + i + 8));
    a2 = _mm256_add_ps(a2, _mm256_loadu_ps(data + i + 16));
    a3 = _mm256_add_ps(a3, _mm256_loadu_ps(data + i + 24));
  }
  __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, sum);
  float total = 0;
  for (float lane : lanes) total += lane;
  return total;
}

// The floor: one pass that reads every value of the same-sized matrix once.
void BM_ExactSearch_PlainPass(benchmark::State& state) {
  auto& t = table(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(plain_sum(t.flat.data(), t.flat.size()));
}

// The same pass split over `threads` cores, each reading its share: what memory delivers to
// several cores at once.
void BM_ExactSearch_PlainPassThreads(benchmark::State& state) {
  auto& t = table(static_cast<size_t>(state.range(0)), false);
  const auto threads = static_cast<size_t>(state.range(1));
  const size_t share = (t.flat.size() / threads + 31) / 32 * 32;
  std::vector<float> sums(threads);
  for (auto _ : state) {
    std::vector<std::jthread> workers;
    for (size_t w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        const size_t begin = std::min(t.flat.size(), w * share);
        sums[w] = plain_sum(t.flat.data() + begin, std::min(share, t.flat.size() - begin));
      });
    }
    workers.clear();
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["GB_per_s"] =
      benchmark::Counter(static_cast<double>(t.flat.size() * sizeof(float)) / 1e9,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// Exact top-10 by brute force, for recall.
std::vector<size_t> exact_top10(const Table& t, const std::vector<float>& q) {
  std::vector<std::pair<float, size_t>> all;
  all.reserve(t.rows.size());
  for (size_t r = 0; r < t.rows.size(); ++r) {
    float d = 0;
    for (size_t k = 0; k < kDim; ++k) d += (q[k] - t.rows[r][k]) * (q[k] - t.rows[r][k]);
    all.emplace_back(d, r);
  }
  std::partial_sort(all.begin(), all.begin() + 10, all.end());
  std::vector<size_t> top;
  for (size_t i = 0; i < 10; ++i) top.push_back(all[i].second);
  return top;
}

detail::VectorMatrix matrix_of(const Table& t) {
  detail::VectorMatrix matrix(kDim);
  matrix.reserve(t.rows.size());
  for (size_t r = 0; r < t.rows.size(); ++r) matrix.append(int64_t(r + 1), "", t.rows[r]);
  return matrix;
}

// Training and encoding alone, by thread count (OpenBLAS single-threaded inside).
void BM_IvfPqBuild_Threads(benchmark::State& state) {
  auto& t = table(100000, true);
  static detail::VectorMatrix matrix = matrix_of(t);
  detail::AnnBuildOptions options;
  options.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto built = detail::AnnIndex::build(matrix, options);
    if (!built) state.SkipWithError(built.error().message().c_str());
  }
}

// The whole operation as the indexer calls it: train, encode, store in the database.
void BM_IvfPqEnsureAndQuery(benchmark::State& state) {
  bool clustered = state.range(0) != 0;
  auto& t = table(100000, clustered);
  std::string outcome;
  for (auto _ : state) outcome = *t.store->ensure_ann_index(t.rows.size(), 65536);
  if (!outcome.starts_with("created")) state.SkipWithError(outcome.c_str());

  // Query time and recall@10 against the exact scan, outside the timed loop.
  const auto& qs = queries(clustered);
  double found = 0;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<quillmere::storage::vectors::VectorHit>> results;
  for (const auto& q : qs) results.push_back(*t.store->search(q, 10));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (size_t i = 0; i < qs.size(); ++i) {
    std::set<std::string> truth;
    for (size_t r : exact_top10(t, qs[i])) truth.insert("c_" + std::to_string(r));
    for (const auto& hit : results[i]) found += truth.count(hit.chunk_id);
  }
  state.counters["query_us"] = seconds / qs.size() * 1e6;
  state.counters["recall_at_10"] = found / (10.0 * qs.size());
}

// Peak resident memory of a fresh process that opens the table and searches it once.
void BM_PeakRssHoldingTable(benchmark::State& state) {
  auto& t = table(100000, false);
  long peak_kib = 0;
  for (auto _ : state) {
    std::string command =
        "/proc/" + std::to_string(getpid()) + "/exe --rss-probe " + t.folder + "/vectors";
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr || std::fscanf(probe, "%ld", &peak_kib) != 1)
      state.SkipWithError("probe failed");
    if (probe) pclose(probe);
  }
  state.counters["peak_rss_MiB"] = peak_kib / 1024.0;
  state.counters["file_MiB"] =
      std::filesystem::file_size(t.folder + "/vectors/vectors.sqlite") / (1024.0 * 1024.0);
  state.counters["matrix_MiB"] = 100000.0 * kDim * sizeof(float) / (1024 * 1024);
}

// The approximate path against the exact scan on the knowledge base that bench/mcp_search.mjs
// builds with the generated embedding model (build/bench-data/mcp-search-100000-model-v2):
// questions about sampled notes, embedded by that model, each answered by the full exact scan
// and by the IVF-PQ candidates re-ranked exactly, for several probe and candidate counts.
// Reports recall@40 of the approximate hits against the exact ones, the time per query, and
// the share of questions whose note is among the 40 nearest chunks (exact and approximate).
namespace model_base {

namespace fs = std::filesystem;
namespace sqlite = quillmere::storage::sqlite;
constexpr size_t kRecallK = 40;  // the pass's vector recall
constexpr size_t kAsked = 200;

// QUILLMERE_BENCH_HOME names another base, such as the one of 500k chunks.
fs::path folder() {
  if (const char* home = std::getenv("QUILLMERE_BENCH_HOME"); home && *home) return home;
  return fs::path(QUILLMERE_TEST_MODELS_DIR).parent_path() / "bench-data" /
         "mcp-search-100000-model-v2";
}

struct Asked {
  std::vector<float> embedding;
  std::set<std::string> note_chunks;
};

struct Base {
  detail::VectorMatrix matrix{kDim};
  std::optional<detail::AnnIndex> ann;
  std::vector<Asked> asked;
  std::vector<std::vector<uint32_t>> exact;  // the exact top slots per question
  double nearest_d2 = 0;                     // mean over the questions
  double median_d2 = 0;
};

// A question as mcp_search.mjs asks it: a title word and three rare words of one chunk.
std::string question_text(const quillmere::bench::SyntheticCorpus& corpus,
                          const sqlite::ChunkDocRow& chunk) {
  auto rarest = [&](std::string_view text) {
    std::map<size_t, std::string> by_rank;
    for (const std::string_view word :
         quillmere::retrieval::split_white_space(quillmere::text::segment_words(text))) {
      if (auto rank = corpus.rank_of(word)) by_rank[*rank] = std::string(word);
    }
    std::vector<std::string> words;
    for (auto it = by_rank.rbegin(); it != by_rank.rend(); ++it) words.push_back(it->second);
    return words;
  };
  auto title = rarest(chunk.source_title);
  auto w = rarest(chunk.chunk.chunk_text);
  w.resize(std::max<size_t>(w.size(), 3));
  return fmt::format("{}里{}的{}和{}是什么", title.empty() ? "笔记" : title.front(), w[0], w[1],
                     w[2]);
}

template <class T>
T must(quillmere::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_string());
  return std::move(*result);
}

std::vector<uint32_t> slots_of(std::vector<detail::Scored> scored) {
  std::vector<uint32_t> slots;
  for (const auto& s : scored) slots.push_back(s.slot);
  return slots;
}

// Null when the base is not built yet.
Base* base() {
  static std::unique_ptr<Base> loaded;
  if (loaded || !fs::exists(folder() / ".complete")) return loaded.get();
  auto b = std::make_unique<Base>();
  auto db = must(detail::open_database(folder() / "data/vectors/vectors.sqlite"));
  if (auto read = detail::read_rows_after(db, 0, b->matrix); !read) std::abort();
  auto bytes = must(detail::stored_ann_data(db));
  b->ann = *detail::AnnIndex::deserialize(bytes);

  const quillmere::bench::SyntheticCorpus corpus;
  auto pool = must(sqlite::connect_read_only(folder() / "data/rag.sqlite"));
  auto config = quillmere::bench::synthetic_kb_config(
      quillmere::config_store::AppPaths::from_root(folder()), folder() / "vault");
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  auto model = must(quillmere::providers::embedding::LocalEmbeddingProvider::from_config(config));
  const size_t notes = b->matrix.slots() / quillmere::bench::kMaxChunksPerNote;
  std::vector<std::string> texts;
  for (size_t i = 0; i < kAsked; ++i) {
    const size_t note = (i * 7919 + 13) % notes;
    auto rows = must(sqlite::document_chunks(
        pool, quillmere::domain::hash::doc_id(quillmere::bench::synthetic_note_path(note))));
    if (rows.empty()) continue;
    Asked asked;
    for (const auto& row : rows) asked.note_chunks.insert(row.chunk.chunk_id);
    texts.push_back(question_text(corpus, rows[note % rows.size()]));
    b->asked.push_back(std::move(asked));
  }
  auto vectors = must(model->embed(texts));
  for (size_t i = 0; i < vectors.size(); ++i) {
    b->asked[i].embedding = std::move(vectors[i]);
    // How far the nearest chunk stands out from the rest: where it barely does, an inverted
    // file cannot tell which lists hold a question's neighbours.
    std::vector<float> all(b->matrix.slots());
    detail::squared_l2_half_rows(b->asked[i].embedding.data(), b->matrix.row(0), all.size(), kDim,
                                 all.data());
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    b->median_d2 += all[all.size() / 2] / static_cast<double>(vectors.size());
    detail::TopK best(kRecallK);
    b->matrix.scan(b->asked[i].embedding.data(), 0, static_cast<uint32_t>(b->matrix.slots()), best);
    auto nearest = best.take_sorted();
    b->nearest_d2 += nearest.front().distance / static_cast<double>(vectors.size());
    b->exact.push_back(slots_of(std::move(nearest)));
  }
  loaded = std::move(b);
  return loaded.get();
}

bool finds_note(const Base& b, const Asked& asked, const std::vector<uint32_t>& slots) {
  return std::ranges::any_of(
      slots, [&](uint32_t slot) { return asked.note_chunks.contains(b.matrix.chunk_id(slot)); });
}

}  // namespace model_base

// Times approximate queries with `probes` and `per_hit` candidates per wanted hit and reports
// their recall against the exact scan.
void measure_recall(benchmark::State& state, model_base::Base* b, const detail::AnnIndex& ann,
                    size_t probes, size_t per_hit) {
  const size_t count = per_hit * model_base::kRecallK;
  auto approximate = [&](const std::vector<float>& q) {
    auto found = ann.candidates(q.data(), count, {}, probes);
    detail::TopK best(model_base::kRecallK);
    for (int64_t row_id : *found) {
      uint32_t slot = *b->matrix.slot_of(row_id);
      best.push({b->matrix.distance(q.data(), slot), slot});
    }
    return model_base::slots_of(best.take_sorted());
  };
  size_t next = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(approximate(b->asked[next++ % b->asked.size()].embedding));

  double recalled = 0, exact_found = 0, approximate_found = 0;
  for (size_t i = 0; i < b->asked.size(); ++i) {
    auto slots = approximate(b->asked[i].embedding);
    const auto& truth = b->exact[i];
    for (uint32_t slot : slots) recalled += std::ranges::count(truth, slot);
    exact_found += model_base::finds_note(*b, b->asked[i], truth);
    approximate_found += model_base::finds_note(*b, b->asked[i], slots);
  }
  const auto asked = static_cast<double>(b->asked.size());
  state.counters["recall_at_40"] = recalled / (asked * model_base::kRecallK);
  state.counters["note_in_exact_40"] = exact_found / asked;
  state.counters["note_in_approx_40"] = approximate_found / asked;
  state.counters["probes"] = static_cast<double>(probes > 0 ? probes : ann.default_probes());
  state.counters["per_hit"] = static_cast<double>(per_hit);
  state.counters["nearest_d2"] = b->nearest_d2;
  state.counters["median_d2"] = b->median_d2;
}

// Args: probes (0: the index's default) and candidates re-ranked per wanted hit.
void BM_ModelBaseApproximateRecall(benchmark::State& state) {
  model_base::Base* b = model_base::base();
  if (b == nullptr) {
    state.SkipWithError("no model base: run `node bench/mcp_search.mjs` once to build it");
    return;
  }
  measure_recall(state, b, *b->ann, static_cast<size_t>(state.range(0)),
                 static_cast<size_t>(state.range(1)));
}

// The tuning a build gives the stored index (measured on stored rows moved off the table),
// then checked on the questions: probes and candidates per hit chosen, the recall on the
// tuning's own sample, and the seconds the tuning took.
void BM_ModelBaseTunedRecall(benchmark::State& state) {
  model_base::Base* b = model_base::base();
  if (b == nullptr) {
    state.SkipWithError("no model base: run `node bench/mcp_search.mjs` once to build it");
    return;
  }
  static std::optional<detail::AnnTuningResult> tuned;
  static double seconds = 0;
  if (!tuned) {
    const auto started = std::chrono::steady_clock::now();
    tuned = detail::tune_search(*b->ann, b->matrix);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  measure_recall(state, b, *b->ann, tuned->tuning.probes, tuned->tuning.candidates_per_hit);
  state.counters["sample_recall"] = tuned->recall;
  state.counters["tune_s"] = seconds;
  // The build's own timing of the chosen tuning against the exact scan, which decides whether
  // searches use the index at all.
  state.counters["tuned_ms"] = tuned->approximate_ms;
  state.counters["exact_scan_ms"] = tuned->exact_ms;
  state.counters["scan_exactly"] = tuned->tuning.scan_exactly ? 1 : 0;
}

// The index rebuilt with other shapes. Args: lists, sub-quantisers, probes, candidates per hit.
void BM_ModelBaseRebuiltRecall(benchmark::State& state) {
  model_base::Base* b = model_base::base();
  if (b == nullptr) {
    state.SkipWithError("no model base: run `node bench/mcp_search.mjs` once to build it");
    return;
  }
  static std::map<std::pair<size_t, size_t>, detail::AnnIndex> built;
  const auto shape =
      std::pair{static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1))};
  auto it = built.find(shape);
  if (it == built.end()) {
    detail::AnnBuildOptions options;
    options.threads = 5;
    options.lists = shape.first;
    options.sub_quantizers = shape.second;
    it = built.emplace(shape, *detail::AnnIndex::build(b->matrix, options)).first;
  }
  measure_recall(state, b, it->second, static_cast<size_t>(state.range(2)),
                 static_cast<size_t>(state.range(3)));
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int rss_probe(const char* folder) {
  auto store = VectorStore::open(folder, kDim);
  if (!store || !store->search(std::vector<float>(kDim, 0.0f), kTopK)) return 1;
  std::printf("%ld\n", peak_rss_kib());
  return 0;
}

}  // namespace

BENCHMARK(BM_ExactSearch_Ours)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactScan_Threads)
    ->ArgsProduct({{10000, 100000}, {1, 2, 4, 6, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanCpuBetweenSearches)->Arg(20)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactSearch_FaissFlatL2)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactSearch_PlainPass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactSearch_PlainPassThreads)
    ->ArgsProduct({{100000}, {1, 2, 4, 6, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IvfPqBuild_Threads)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IvfPqEnsureAndQuery)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ModelBaseApproximateRecall)
    ->ArgsProduct({{0, 24, 48, 94, 158, 237, 316}, {4, 8, 16, 32, 64, 128}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelBaseTunedRecall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelBaseRebuiltRecall)
    ->Iterations(50)
    ->Args({316, 128, 39, 16})
    ->Args({64, 64, 16, 16})
    ->Args({64, 128, 16, 16})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakRssHoldingTable)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--rss-probe") return rss_probe(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
