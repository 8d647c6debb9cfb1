// One retrieval pass (query embedding excluded) for natural questions of seven shapes about
// notes spread over a synthetic base, hybrid and keyword mode: each question asked once
// ("first", p50/p95 overall and per shape), then all again ("again": what the caches kept
// of them after the others), after 20 warm-up questions about other notes, the first of those
// on its own (first_pass_ms: the first question after the stores open). Each pass opens its
// own keyword index, and the keyword pass asks about other notes than the hybrid pass, so
// neither gains from the words the other read. Then the stages alone (vector recall, keyword
// recall, row lookup, name search, short-note expansion), to show where the time goes. The
// keyword-recall stage asks fresh questions of the pruned search and of the exhaustive search,
// each on an index of its own and both on this one thread, and compares their hit lists. Last,
// the first search of a freshly opened engine, at once and after it had time to load.
//
// The built-in bases (10k and 100k chunks, bench/support/synthetic_kb.hpp, bag-of-words
// vectors) are written once into build/bench-data and reused. QUILLMERE_BENCH_HOME=HOME runs
// everything on a home written by make_synthetic_kb --model-vectors instead (the agent
// server's base), with questions embedded by the generated model as the server embeds them.
// Above VECTOR_INDEX_MIN_ROWS the vector table has its IVF-PQ index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "config/config.hpp"
#include "domain/hash/hash.hpp"
#include "engine/engine.hpp"
#include "providers/embedding/local_provider.hpp"
#include "retrieval/fusion.hpp"
#include "retrieval/name_match.hpp"
#include "retrieval/plan_merge.hpp"
#include "retrieval/planner/planner.hpp"
#include "retrieval/query_terms.hpp"
#include "retrieval/recall.hpp"
#include "retrieval/retrieve.hpp"
#include "retrieval/short_doc.hpp"
#include "retrieval/text_rules.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"
#include "support/latency.hpp"
#include "support/natural_questions.hpp"
#include "support/synthetic_kb.hpp"
#include "text/segment.hpp"

namespace {

namespace fs = std::filesystem;
namespace retrieval = quillmere::retrieval;
namespace sqlite = quillmere::storage::sqlite;
using quillmere::bench::mean;
using quillmere::bench::ms_since;
using quillmere::bench::percentile;
using quillmere::bench::SyntheticCorpus;
using quillmere::storage::text_index::Bm25Index;

constexpr const char* kDataVersion = "v3";
// Questions asked per base, 30 of each shape; each is asked once before any is asked again.
constexpr size_t kQuestions = 210;
// Questions about other notes, asked once before the passes are timed, as a running
// engine has answered some before; the first of them is timed on its own (the first
// question after the stores open).
constexpr size_t kWarmUpQuestions = 20;

template <class T>
T must(quillmere::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

const SyntheticCorpus& corpus() {
  static const SyntheticCorpus instance;
  return instance;
}

// The home of QUILLMERE_BENCH_HOME, when set.
const std::optional<fs::path>& bench_home() {
  static const std::optional<fs::path> home = []() -> std::optional<fs::path> {
    const char* value = std::getenv("QUILLMERE_BENCH_HOME");
    if (!value || !*value) return std::nullopt;
    const fs::path home = fs::absolute(value);
    if (!fs::exists(home / ".complete"))
      throw std::runtime_error(home.string() +
                               " holds no finished base (no .complete); write it with "
                               "make_synthetic_kb --home HOME --model-vectors");
    return home;
  }();
  return home;
}

quillmere::config::Config home_config(const fs::path& home) {
  auto config = quillmere::bench::synthetic_kb_config(
      quillmere::config_store::AppPaths::from_root(home), home / "vault");
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  return config;
}

fs::path data_folder(size_t chunks) {
  return fs::path(QUILLMERE_TEST_MODELS_DIR).parent_path() / "bench-data" /
         fmt::format("retrieval-{}-{}", chunks, kDataVersion);
}

// The open stores of one synthetic base, as a read-only engine holds them.
struct Kb {
  quillmere::config::Config config_;
  std::optional<sqlite::DbPool> pool_;
  std::optional<quillmere::storage::vectors::VectorStore> vectors_;
  std::optional<Bm25Index> bm25_;
  // The model that embedded the chunks, when it was not the bag-of-words projection.
  std::shared_ptr<quillmere::providers::embedding::LocalEmbeddingProvider> model_;

  const quillmere::config::Config& config() const { return config_; }
  const sqlite::DbPool& pool() const { return *pool_; }
  const quillmere::storage::vectors::VectorStore& vectors() const { return *vectors_; }
  const Bm25Index& bm25() const { return *bm25_; }

  // Another instance of the keyword index, remembering nothing of earlier searches, with its
  // field lengths already read.
  Bm25Index fresh_text_index() const {
    auto index = must(Bm25Index::open_or_create(config_.text_index_path, false));
    must(index.load());
    return index;
  }

  std::vector<float> embed(const std::string& text) const {
    if (!model_) return corpus().embed_text(text);
    return std::move(must(model_->embed({text})).front());
  }
};

Kb& knowledge_base(size_t chunks) {
  static std::map<size_t, std::unique_ptr<Kb>> bases;
  auto& kb = bases[chunks];
  if (!kb) {
    kb = std::make_unique<Kb>();
    if (bench_home()) {
      kb->config_ = home_config(*bench_home());
      kb->model_ =
          must(quillmere::providers::embedding::LocalEmbeddingProvider::from_config(kb->config_));
    } else {
      const fs::path folder = data_folder(chunks);
      kb->config_ = quillmere::bench::synthetic_kb_config(
          quillmere::config_store::AppPaths::from_root(folder), folder / "vault");
      if (!fs::exists(folder / "complete")) {
        fs::remove_all(folder);
        auto report = must(quillmere::bench::write_synthetic_kb(
            kb->config_, corpus(), {.chunks = chunks, .write_note_files = false}));
        std::ofstream(folder / "complete")
            << fmt::format("{} chunks in {:.1f} s; vector index: {}\n", report.chunks,
                           report.total_seconds, report.vector_index);
      }
    }
    kb->pool_.emplace(must(sqlite::connect_read_only(kb->config_.sqlite_path)));
    kb->vectors_.emplace(must(quillmere::storage::vectors::VectorStore::open(
        kb->config_.vector_table_path, kb->config_.embedding_dim)));
    kb->bm25_.emplace(must(Bm25Index::open_or_create(kb->config_.text_index_path, false)));
  }
  return *kb;
}

// A question about one note of the base, as a person would type it: one of the seven shapes,
// filled with a word of the note's title and the rarest words of one of its chunks.
struct Question {
  std::string text;
  size_t shape = 0;
  std::string doc_id;               // the note that answers it
  std::set<std::string> chunk_ids;  // its chunks
  std::vector<float> embedding;
  // The same words without the sentence around them.
  std::string rare_words;
};

// The words of `text` that the corpus knows, rarest first.
std::vector<std::string> rarest_words(std::string_view text) {
  std::map<size_t, std::string> by_rank;
  for (const std::string_view word :
       quillmere::retrieval::split_white_space(quillmere::text::segment_words(text))) {
    if (auto rank = corpus().rank_of(word)) by_rank[*rank] = std::string(word);
  }
  std::vector<std::string> words;
  for (auto it = by_rank.rbegin(); it != by_rank.rend(); ++it) words.push_back(it->second);
  return words;
}

Question question_about(const Kb& kb, size_t note, size_t shape) {
  const std::string doc_id =
      quillmere::domain::hash::doc_id(quillmere::bench::synthetic_note_path(note));
  auto rows = sqlite::document_chunks(kb.pool(), doc_id);
  if (!rows || rows->empty()) throw std::runtime_error("the question's note is missing");
  const auto& chunk = (*rows)[note % rows->size()];
  const std::vector<std::string> title = rarest_words(chunk.source_title);
  std::vector<std::string> words{title.empty() ? std::string("笔记") : title.front()};
  for (std::string& word : rarest_words(chunk.chunk.chunk_text)) {
    if (words.size() == 4) break;
    words.push_back(std::move(word));
  }
  size_t next = 0;
  auto take = [&] { return words[next++ % words.size()]; };
  Question q;
  q.shape = shape % quillmere::bench::kQuestionShapes;
  q.doc_id = doc_id;
  for (const auto& row : *rows) q.chunk_ids.insert(row.chunk.chunk_id);
  // The synthetic notes are Chinese only: the English shapes carry Chinese words.
  q.text = quillmere::bench::natural_question(shape, {.chinese = take, .latin = take});
  for (const std::string& word : words) q.rare_words += (q.rare_words.empty() ? "" : " ") + word;
  q.embedding = kb.embed(q.text);
  return q;
}

// Who asks: each asks about other notes than the others, so no figure gains from the words
// an earlier benchmark read.
enum class Asker { HybridPass, KeywordPass, Stage };

// Questions about notes spread over the base, the shapes in turn, and after them the
// warm-up questions.
const std::vector<Question>& all_questions(const Kb& kb, size_t chunks, Asker asker) {
  static std::map<std::pair<size_t, Asker>, std::vector<Question>> cache;
  auto& list = cache[{chunks, asker}];
  if (list.empty()) {
    const size_t notes = chunks / quillmere::bench::kMaxChunksPerNote;  // at least this many
    const size_t shift = static_cast<size_t>(asker) * notes / 4;
    for (size_t i = 0; i < kQuestions + kWarmUpQuestions; ++i)
      list.push_back(question_about(kb, (i * 7919 + 13 + shift) % notes, i));
  }
  return list;
}

std::span<const Question> questions(const Kb& kb, size_t chunks, Asker asker) {
  return std::span(all_questions(kb, chunks, asker)).first(kQuestions);
}

std::span<const Question> warm_up_questions(const Kb& kb, size_t chunks, Asker asker) {
  return std::span(all_questions(kb, chunks, asker)).subspan(kQuestions);
}

struct Percentiles {
  std::vector<double> ms;
  void report(benchmark::State& state) const {
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
  }
};

template <class Body>
void timed(benchmark::State& state, Body&& body) {
  Percentiles times;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    body();
    times.ms.push_back(ms_since(start));
  }
  times.report(state);
}

size_t chunks_of(const benchmark::State& state) {
  return static_cast<size_t>(state.range(0));
}

// The pass as the engine runs it, on a keyword index of its own: every question once, then
// every question again; beside the times, from the first asks, the share of questions whose
// note is among the hits and the share graded "found".
void run_pass(benchmark::State& state, Asker asker, quillmere::domain::RetrievalMode mode) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), asker);
  const auto warm_up = warm_up_questions(kb, chunks_of(state), asker);
  const Bm25Index bm25 = must(Bm25Index::open_or_create(kb.config().text_index_path, false));
  retrieval::RetrievalRequest request;
  request.mode = mode;
  auto ask = [&](const Question& q) {
    return must(retrieval::retrieve({kb.config(), kb.pool(), kb.vectors(), bm25}, request, q.text,
                                    q.embedding));
  };
  std::vector<double> first, again;
  std::vector<std::vector<double>> by_shape(quillmere::bench::kQuestionShapes);
  size_t answered = 0, found = 0, hits = 0, retried = 0;
  for (auto _ : state) {
    for (const Question& q : warm_up) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ask(q));
      if (&q == &warm_up.front()) state.counters["first_pass_ms"] = ms_since(start);
    }
    for (const Question& q : asked) {
      const auto start = std::chrono::steady_clock::now();
      auto outcome = ask(q);
      first.push_back(ms_since(start));
      by_shape[q.shape].push_back(first.back());
      hits += outcome.hits.size();
      found += outcome.evidence == retrieval::EvidenceStatus::Found;
      retried += outcome.retried_query.has_value();
      answered += std::ranges::any_of(outcome.hits,
                                      [&](const auto& hit) { return hit.doc_id == q.doc_id; });
    }
    for (const Question& q : asked) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ask(q));
      again.push_back(ms_since(start));
    }
  }
  state.counters["first_p50_ms"] = percentile(first, 0.50);
  state.counters["first_p95_ms"] = percentile(first, 0.95);
  state.counters["again_p50_ms"] = percentile(again, 0.50);
  state.counters["again_p95_ms"] = percentile(again, 0.95);
  for (size_t shape = 0; shape < by_shape.size(); ++shape) {
    const auto name = quillmere::bench::question_shape_name(shape);
    state.counters[fmt::format("p50_ms_{}", name)] = percentile(by_shape[shape], 0.50);
    state.counters[fmt::format("p95_ms_{}", name)] = percentile(by_shape[shape], 0.95);
  }
  const auto passes = static_cast<double>(first.size());
  state.counters["note_found"] = static_cast<double>(answered) / passes;
  state.counters["graded_found"] = static_cast<double>(found) / passes;
  state.counters["retried"] = static_cast<double>(retried) / passes;
  state.counters["hits"] = static_cast<double>(hits) / passes;
  state.counters["text_cache_MiB"] =
      static_cast<double>(bm25.search_cache_bytes()) / (1024.0 * 1024.0);
}

// The first search of a freshly opened engine (read-only, the model loaded with it), asked at
// once (argument 1 = 0 ms) or after a pause (1500 ms) in which the engine reads the vector
// table and the keyword tables in the background, as a window opened a moment before the
// first question; the engine's opening is timed apart (open_ms).
void BM_EngineFirstSearch(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::Stage);
  const auto pause = std::chrono::milliseconds(state.range(1));
  retrieval::RetrievalRequest request;
  size_t next = 0;
  double open_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto opening = std::chrono::steady_clock::now();
    auto config = kb.config();
    config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
    auto engine = must(quillmere::engine::Engine::open_read_only(std::move(config)));
    open_ms += ms_since(opening);
    std::this_thread::sleep_for(pause);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        must(engine->search({.query = asked[next++ % asked.size()].text, .retrieval = request})));
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["open_ms"] = open_ms / static_cast<double>(state.iterations());
}

void BM_PassHybrid(benchmark::State& state) {
  run_pass(state, Asker::HybridPass, quillmere::domain::RetrievalMode::Hybrid);
}
void BM_PassKeyword(benchmark::State& state) {
  run_pass(state, Asker::KeywordPass, quillmere::domain::RetrievalMode::Keyword);
}

retrieval::KeywordQuery keyword_query_of(const Kb& kb, const std::string& question) {
  retrieval::RetrievalRequest request;
  auto plan = retrieval::planner::plan(question, request.view, 0);
  return retrieval::keyword_query(question, plan, request, kb.config());
}

quillmere::storage::text_index::Bm25SearchOptions search_options(
    const retrieval::KeywordQuery& query, bool exhaustive) {
  return {.required_terms = query.required_terms,
          .title_boost = query.title_boost,
          .heading_boost = query.heading_boost,
          .exhaustive = exhaustive};
}

bool same_hits(const std::vector<quillmere::storage::text_index::Bm25Hit>& got,
               const std::vector<quillmere::storage::text_index::Bm25Hit>& expected) {
  if (got.size() != expected.size()) return false;
  for (size_t h = 0; h < got.size(); ++h)
    if (got[h].chunk_id != expected[h].chunk_id || got[h].score != expected[h].score) return false;
  return true;
}

// Keyword recall of fresh questions as the pass runs it (pruned: ranked in memory over the
// rows and counts it remembers) and exhaustive (term counts read afresh, every matching chunk
// ranked by FTS5 through the ranking function), each on an instance of its own that no other
// question reached, one after the other on this thread. Each question is asked once of each;
// `differing` counts the questions whose hit lists differ (ids in order, scores bit for bit).
void BM_StageKeywordRecall(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::Stage);
  const Bm25Index pruned_index = kb.fresh_text_index();
  const Bm25Index exhaustive_index = kb.fresh_text_index();
  std::vector<double> pruned, exhaustive;
  size_t hits = 0, answered = 0, differing = 0;
  for (auto _ : state) {
    for (const Question& q : asked) {
      const auto query = keyword_query_of(kb, q.text);
      auto start = std::chrono::steady_clock::now();
      auto found = must(pruned_index.search(query.text, 40, search_options(query, false)));
      pruned.push_back(ms_since(start));
      start = std::chrono::steady_clock::now();
      auto expected = must(exhaustive_index.search(query.text, 40, search_options(query, true)));
      exhaustive.push_back(ms_since(start));
      differing += same_hits(found, expected) ? 0 : 1;
      hits += found.size();
      answered += std::ranges::any_of(
          found, [&](const auto& hit) { return q.chunk_ids.contains(hit.chunk_id); });
    }
  }
  state.counters["pruned_p50_ms"] = percentile(pruned, 0.50);
  state.counters["pruned_p95_ms"] = percentile(pruned, 0.95);
  state.counters["exhaustive_p50_ms"] = percentile(exhaustive, 0.50);
  state.counters["exhaustive_p95_ms"] = percentile(exhaustive, 0.95);
  state.counters["ratio_p50"] = percentile(exhaustive, 0.50) / percentile(pruned, 0.50);
  state.counters["ratio_mean"] = mean(exhaustive) / mean(pruned);
  state.counters["differing"] = static_cast<double>(differing);
  const auto asks = static_cast<double>(pruned.size());
  state.counters["hits"] = static_cast<double>(hits) / asks;
  state.counters["note_found"] = static_cast<double>(answered) / asks;
}

// The pruned keyword recall, each search on a freshly opened index (opening not timed), so
// nothing is remembered from earlier searches: the first search after a commit.
void BM_StageKeywordRecallCold(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::Stage);
  size_t next = 0;
  Percentiles times;
  for (auto _ : state) {
    const Question& q = asked[next++ % asked.size()];
    const auto query = keyword_query_of(kb, q.text);
    const auto index = must(Bm25Index::open_or_create(kb.config().text_index_path, false));
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(must(index.search(query.text, 40, search_options(query, false))));
    times.ms.push_back(ms_since(start));
  }
  times.report(state);
}

// The hybrid pass's questions without their function words.
void BM_StageKeywordRecallRareTermsOnly(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::HybridPass);
  size_t next = 0;
  timed(state, [&] {
    const Question& q = asked[next++ % asked.size()];
    must(retrieval::keyword_recall(kb.bm25(), keyword_query_of(kb, q.rare_words), 40));
  });
}

void BM_StageVectorRecall(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::HybridPass);
  size_t next = 0;
  timed(state, [&] {
    must(retrieval::vector_recall(kb.vectors(), asked[next++ % asked.size()].embedding, 40));
  });
}

std::vector<std::string> fused_ids(const Kb& kb, const Question& q) {
  auto vectors = must(retrieval::vector_recall(kb.vectors(), q.embedding, 40));
  auto keywords = must(retrieval::keyword_recall(kb.bm25(), keyword_query_of(kb, q.text), 40));
  std::vector<std::string> ids;
  for (const auto& candidate : retrieval::rrf_fuse(vectors, keywords, 0.6, 0.4, 60.0))
    ids.push_back(candidate.chunk_id);
  return ids;
}

void BM_StageRowLookup(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::HybridPass);
  std::vector<std::vector<std::string>> ids;
  for (const Question& q : asked) ids.push_back(fused_ids(kb, q));
  size_t next = 0;
  timed(state, [&] {
    must(quillmere::storage::sqlite::active_chunks_by_ids(kb.pool(), ids[next++ % ids.size()]));
  });
}

void BM_StageNameSearch(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::HybridPass);
  size_t next = 0;
  timed(state, [&] {
    const Question& q = asked[next++ % asked.size()];
    std::vector<retrieval::SearchHit> hits;
    must(retrieval::add_name_matches(kb.pool(), retrieval::extract_query_terms(q.text), q.text,
                                     hits));
  });
}

void BM_StageShortDocExpansion(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto asked = questions(kb, chunks_of(state), Asker::HybridPass);
  std::vector<std::vector<retrieval::SearchHit>> final_hits;
  for (const Question& q : asked) {
    std::vector<std::string> ids = fused_ids(kb, q);
    ids.resize(std::min<size_t>(ids.size(), 6));
    auto& hits = final_hits.emplace_back();
    for (const auto& row : must(quillmere::storage::sqlite::chunks_by_ids(kb.pool(), ids)))
      hits.push_back(retrieval::SearchHit::from_row(row));
  }
  size_t next = 0;
  timed(state, [&] {
    std::vector<retrieval::SearchHit> hits = final_hits[next++ % final_hits.size()];
    must(retrieval::short_doc::expand_short_docs(kb.pool(), hits, kb.config()));
  });
}

// The bases benchmarked: the built-in 10k and 100k, or the one of QUILLMERE_BENCH_HOME.
std::vector<size_t> base_sizes() {
  if (!bench_home()) return {10'000, 100'000};
  const auto index =
      must(Bm25Index::open_or_create(home_config(*bench_home()).text_index_path, false));
  return {static_cast<size_t>(index.live_docs())};
}

void register_benchmarks() {
  const std::vector<size_t> sizes = base_sizes();
  using Body = void (*)(benchmark::State&);
  // Passes and the recall comparison ask every question in one iteration; the other stages
  // ask one question an iteration, each a different one.
  const std::pair<const char*, Body> asking_all[] = {
      {"BM_PassHybrid", BM_PassHybrid},
      {"BM_PassKeyword", BM_PassKeyword},
  };
  const std::pair<const char*, Body> stages[] = {
      {"BM_StageVectorRecall", BM_StageVectorRecall},
      {"BM_StageKeywordRecall", BM_StageKeywordRecall},
      {"BM_StageKeywordRecallRareTermsOnly", BM_StageKeywordRecallRareTermsOnly},
      {"BM_StageRowLookup", BM_StageRowLookup},
      {"BM_StageNameSearch", BM_StageNameSearch},
      {"BM_StageShortDocExpansion", BM_StageShortDocExpansion},
  };
  for (const auto& [name, body] : asking_all)
    for (size_t chunks : sizes)
      benchmark::RegisterBenchmark(name, body)
          ->Arg(static_cast<int64_t>(chunks))
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  for (const auto& [name, body] : stages)
    for (size_t chunks : sizes) {
      auto* registered = benchmark::RegisterBenchmark(name, body)
                             ->Arg(static_cast<int64_t>(chunks))
                             ->Unit(benchmark::kMillisecond);
      if (body == BM_StageKeywordRecall)
        registered->Iterations(1);
      else
        registered->Iterations(chunks <= 10'000 ? 200 : 100);
    }
  benchmark::RegisterBenchmark("BM_EngineFirstSearch", BM_EngineFirstSearch)
      ->ArgsProduct({{static_cast<int64_t>(sizes.back())}, {0, 1500}})
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  for (size_t chunks : sizes)
    benchmark::RegisterBenchmark("BM_StageKeywordRecallCold", BM_StageKeywordRecallCold)
        ->Arg(static_cast<int64_t>(chunks))
        ->Iterations(chunks <= 10'000 ? 20 : 10)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
