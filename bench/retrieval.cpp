// One retrieval pass over 10k and 100k chunks (query embedding excluded), for a hybrid
// question and a keyword-mode question, with p50 and p95 per pass; then the stages alone
// (vector recall, keyword recall, row lookup, name search, short-note expansion) on the same
// inputs, to show where the time goes.
//
// The synthetic knowledge base (bench/support/synthetic_kb.hpp) is written once per size into
// build/bench-data and reused by later runs. Above VECTOR_INDEX_MIN_ROWS the vector table gets
// its IVF-PQ index, as the indexing pass would build it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "config/config.hpp"
#include "domain/hash/hash.hpp"
#include "retrieval/fusion.hpp"
#include "retrieval/name_search.hpp"
#include "retrieval/plan_merge.hpp"
#include "retrieval/planner.hpp"
#include "retrieval/query_terms.hpp"
#include "retrieval/recall.hpp"
#include "retrieval/retrieve.hpp"
#include "retrieval/short_doc.hpp"
#include "retrieval/text_rules.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors.hpp"
#include "support/synthetic_kb.hpp"
#include "text/segment.hpp"

namespace {

namespace fs = std::filesystem;
namespace retrieval = quillmere::retrieval;
namespace sqlite = quillmere::storage::sqlite;
using quillmere::bench::SyntheticCorpus;

constexpr const char* kDataVersion = "v3";

template <class T>
T must(quillmere::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

const SyntheticCorpus& corpus() {
  static const SyntheticCorpus instance;
  return instance;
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
  std::optional<quillmere::storage::text_index::Bm25Index> bm25_;

  const quillmere::config::Config& config() const { return config_; }
  const sqlite::DbPool& pool() const { return *pool_; }
  const quillmere::storage::vectors::VectorStore& vectors() const { return *vectors_; }
  const quillmere::storage::text_index::Bm25Index& bm25() const { return *bm25_; }
};

Kb& knowledge_base(size_t chunks) {
  static std::map<size_t, std::unique_ptr<Kb>> bases;
  auto& kb = bases[chunks];
  if (!kb) {
    const fs::path folder = data_folder(chunks);
    kb = std::make_unique<Kb>();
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
    kb->pool_.emplace(must(sqlite::connect_read_only(kb->config_.sqlite_path)));
    kb->vectors_.emplace(must(quillmere::storage::vectors::VectorStore::open(
        kb->config_.vector_table_path, kb->config_.embedding_dim)));
    kb->bm25_.emplace(must(quillmere::storage::text_index::Bm25Index::open_or_create(
        kb->config_.text_index_path, false)));
  }
  return *kb;
}

// The rarest words of one stored chunk: what someone asking about that note would type.
std::vector<std::string> rare_words_of(const Kb& kb, size_t note, size_t count) {
  auto rows = sqlite::document_chunks(
      kb.pool(), quillmere::domain::hash::doc_id(quillmere::bench::synthetic_note_path(note)));
  if (!rows || rows->empty()) throw std::runtime_error("the question's note is missing");
  std::map<size_t, std::string> by_rank;
  for (const std::string_view word : quillmere::retrieval::split_white_space(
           quillmere::text::segment_words(rows->front().chunk.chunk_text))) {
    if (auto rank = corpus().rank_of(word)) by_rank[*rank] = std::string(word);
  }
  std::vector<std::string> words;
  for (auto it = by_rank.rbegin(); it != by_rank.rend() && words.size() < count; ++it)
    words.push_back(it->second);
  return words;
}

// Joined by the very common 的 and 和, as people ask.
std::string hybrid_question(const Kb& kb) {
  auto w = rare_words_of(kb, 100, 4);
  return fmt::format("{}的{}和{}的{}是什么", w[0], w[1], w[2], w[3]);
}
std::string keyword_question(const Kb& kb) {
  auto w = rare_words_of(kb, 200, 3);
  return fmt::format("{} {} 的 {}", w[0], w[1], w[2]);
}

struct Percentiles {
  std::vector<double> ms;
  void report(benchmark::State& state) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
  }
};

template <class Body>
void timed(benchmark::State& state, Body&& body) {
  Percentiles times;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    body();
    times.ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  times.report(state);
}

void run_pass(benchmark::State& state, const std::string& question,
              quillmere::domain::RetrievalMode mode) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const std::vector<float> query = corpus().embed_text(question);
  retrieval::RetrievalRequest request;
  request.mode = mode;
  retrieval::RetrievalOutcome last;
  timed(state, [&] {
    last = must(retrieval::retrieve(question, query, kb.pool(), kb.config(), kb.vectors(),
                                    kb.bm25(), request));
  });
  state.counters["fused"] = static_cast<double>(last.counters.fused_count);
  state.counters["hits"] = static_cast<double>(last.hits.size());
  state.counters["found"] = last.evidence == retrieval::EvidenceStatus::Found;
  state.counters["retried"] = last.retried_query.has_value();
}

void BM_PassHybrid(benchmark::State& state) {
  const Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  run_pass(state, hybrid_question(kb), quillmere::domain::RetrievalMode::Hybrid);
}
void BM_PassKeyword(benchmark::State& state) {
  const Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  run_pass(state, keyword_question(kb), quillmere::domain::RetrievalMode::Keyword);
}

// The stages of the hybrid question's pass, one at a time.
void BM_StageVectorRecall(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const std::vector<float> query = corpus().embed_text(hybrid_question(kb));
  timed(state, [&] { must(retrieval::vector_recall(kb.vectors(), query, 40)); });
}

retrieval::KeywordQuery hybrid_keyword_query(const Kb& kb, const std::string& question) {
  retrieval::RetrievalRequest request;
  auto plan = retrieval::planner::plan(question, request.view, 0);
  return retrieval::keyword_query(question, plan, request, kb.config());
}

// Keyword recall of a question, as the pass runs it, or exhaustive: term counts read afresh
// and every matching chunk ranked, as the index searched before it narrowed its searches.
void keyword_recall(benchmark::State& state, const Kb& kb, const std::string& question,
                    bool exhaustive) {
  const auto query = hybrid_keyword_query(kb, question);
  const quillmere::storage::text_index::Bm25SearchOptions options{
      .required_terms = query.required_terms,
      .title_boost = query.title_boost,
      .heading_boost = query.heading_boost,
      .exhaustive = exhaustive,
  };
  size_t hits = 0;
  timed(state, [&] { hits = must(kb.bm25().search(query.text, 40, options)).size(); });
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_StageKeywordRecall(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  keyword_recall(state, kb, hybrid_question(kb), false);
}
void BM_StageKeywordRecallExhaustive(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  keyword_recall(state, kb, hybrid_question(kb), true);
}
void BM_StageKeywordQuestionRecall(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  keyword_recall(state, kb, keyword_question(kb), false);
}
void BM_StageKeywordQuestionRecallExhaustive(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  keyword_recall(state, kb, keyword_question(kb), true);
}

// The same question without its very common words (的, 和, 是, 什么): what a search costs
// that need not score the rows matched only by those.
void BM_StageKeywordRecallRareTermsOnly(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const auto w = rare_words_of(kb, 100, 4);
  const std::string rare = fmt::format("{} {} {} {}", w[0], w[1], w[2], w[3]);
  const auto query = hybrid_keyword_query(kb, rare);
  timed(state, [&] { must(retrieval::keyword_recall(kb.bm25(), query, 40)); });
}

std::vector<std::string> fused_ids(const Kb& kb, const std::string& question) {
  auto vectors = must(retrieval::vector_recall(kb.vectors(), corpus().embed_text(question), 40));
  auto keywords =
      must(retrieval::keyword_recall(kb.bm25(), hybrid_keyword_query(kb, question), 40));
  std::vector<std::string> ids;
  for (const auto& candidate : retrieval::rrf_fuse(vectors, keywords, 0.6, 0.4, 60.0))
    ids.push_back(candidate.chunk_id);
  return ids;
}

void BM_StageRowLookup(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> ids = fused_ids(kb, hybrid_question(kb));
  timed(state, [&] { must(quillmere::storage::sqlite::active_chunks_by_ids(kb.pool(), ids)); });
  state.counters["ids"] = static_cast<double>(ids.size());
}

void BM_StageNameSearch(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const std::string question = hybrid_question(kb);
  const std::vector<std::string> terms = retrieval::extract_query_terms(question);
  timed(state, [&] {
    std::vector<retrieval::SearchHit> hits;
    must(retrieval::add_name_matches(kb.pool(), terms, question, hits));
  });
}

void BM_StageShortDocExpansion(benchmark::State& state) {
  Kb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  std::vector<std::string> ids = fused_ids(kb, hybrid_question(kb));
  ids.resize(std::min<size_t>(ids.size(), 6));
  std::vector<retrieval::SearchHit> final_hits;
  for (const auto& row : must(quillmere::storage::sqlite::chunks_by_ids(kb.pool(), ids)))
    final_hits.push_back(retrieval::SearchHit::from_row(row));
  timed(state, [&] {
    std::vector<retrieval::SearchHit> hits = final_hits;
    must(retrieval::short_doc::expand_short_docs(kb.pool(), hits, kb.config()));
  });
}

// Fixed iteration counts, enough for a p95: 200 passes at 10k chunks, 50 at 100k.
#define SIZES(name)                                                             \
  BENCHMARK(name)->Arg(10'000)->Iterations(200)->Unit(benchmark::kMillisecond); \
  BENCHMARK(name)->Arg(100'000)->Iterations(50)->Unit(benchmark::kMillisecond)
SIZES(BM_PassHybrid);
SIZES(BM_PassKeyword);
SIZES(BM_StageVectorRecall);
SIZES(BM_StageKeywordRecall);
SIZES(BM_StageKeywordRecallExhaustive);
SIZES(BM_StageKeywordQuestionRecall);
SIZES(BM_StageKeywordQuestionRecallExhaustive);
SIZES(BM_StageKeywordRecallRareTermsOnly);
SIZES(BM_StageRowLookup);
SIZES(BM_StageNameSearch);
SIZES(BM_StageShortDocExpansion);

}  // namespace

BENCHMARK_MAIN();
