// One retrieval pass over 10k and 100k chunks (query embedding excluded), for a hybrid
// question and a keyword-mode question, with p50 and p95 per pass; then the stages alone
// (vector recall, keyword recall, row lookup, name search, short-note expansion) on the same
// inputs, to show where the time goes.
//
// The knowledge base is written once per size into build/bench-data and reused by later runs.
// Chunk texts are drawn from the segmenter dictionary's frequent words with Zipf-like
// frequencies (so 的 is in most chunks); chunk vectors are bag-of-words projections (the
// normalised sum of a fixed random vector per word), the same kind of space the generated
// test model has, computed without running a model. Above VECTOR_INDEX_MIN_ROWS the vector
// table gets its IVF-PQ index, as the indexing pass would build it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>

#include <fmt/format.h>

#include "config/config.hpp"
#include "retrieval/fusion.hpp"
#include "retrieval/name_search.hpp"
#include "retrieval/plan_merge.hpp"
#include "retrieval/planner.hpp"
#include "retrieval/query_terms.hpp"
#include "retrieval/recall.hpp"
#include "retrieval/retrieve.hpp"
#include "retrieval/short_doc.hpp"
#include "retrieval/text_rules.hpp"
#include "storage/sqlite/documents.hpp"
#include "text/segment.hpp"
// The tests' fixture writer fills the stores the way an ingest leaves them.
#include "../tests/support/fixture_kb.cpp"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::FixtureKb;
using quillmere::testing::FixtureNote;
namespace retrieval = quillmere::retrieval;

constexpr size_t kDim = 512;
constexpr size_t kVocabulary = 20'000;
constexpr const char* kDataVersion = "v1";

// Word list and per-word vectors of the synthetic corpus.
class Corpus {
 public:
  Corpus() {
    std::ifstream in(quillmere::text::segmenter_dictionary_path());
    std::vector<std::pair<long, std::string>> entries;
    for (std::string word, freq, tag; in >> word >> freq >> tag;)
      entries.emplace_back(std::stol(freq), word);
    std::partial_sort(entries.begin(), entries.begin() + kVocabulary, entries.end(),
                      std::greater<>());
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    std::vector<double> weights;
    for (size_t rank = 0; rank < kVocabulary; ++rank) {
      words_.push_back(entries[rank].second);
      index_[words_.back()] = rank;
      weights.push_back(1.0 / static_cast<double>(rank + 1));
    }
    zipf_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    word_vectors_.resize(kVocabulary * kDim);
    for (float& v : word_vectors_) v = normal(rng);
  }

  // A text of `count` words and the ranks of its words.
  std::string text(std::mt19937& rng, size_t count, std::vector<size_t>& ranks) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      size_t rank = zipf_(rng);
      ranks.push_back(rank);
      out += words_[rank];
      if (rng() % 9 == 0) out += "，";
    }
    return out;
  }

  // The normalised sum of the word vectors (words outside the vocabulary count nothing).
  std::vector<float> embed(const std::vector<size_t>& ranks) const {
    std::vector<float> sum(kDim, 0.0f);
    for (size_t rank : ranks) {
      const float* v = &word_vectors_[rank * kDim];
      for (size_t d = 0; d < kDim; ++d) sum[d] += v[d];
    }
    double norm = 0.0;
    for (float x : sum) norm += static_cast<double>(x) * x;
    if (norm > 0)
      for (float& x : sum) x = static_cast<float>(x / std::sqrt(norm));
    return sum;
  }

  std::vector<float> embed_text(std::string_view text) const {
    std::vector<size_t> ranks;
    for (const std::string_view word :
         quillmere::retrieval::split_white_space(quillmere::text::segment_words(text))) {
      if (auto it = index_.find(std::string(word)); it != index_.end()) ranks.push_back(it->second);
    }
    return embed(ranks);
  }

  std::optional<size_t> rank_of(std::string_view word) const {
    auto it = index_.find(std::string(word));
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::string> words_;
  std::unordered_map<std::string, size_t> index_;
  std::discrete_distribution<size_t> zipf_;
  std::vector<float> word_vectors_;
};

Corpus& corpus() {
  static Corpus instance;
  return instance;
}

fs::path data_folder(size_t chunks) {
  return fs::path(QUILLMERE_TEST_MODELS_DIR).parent_path() / "bench-data" /
         fmt::format("retrieval-{}-{}", chunks, kDataVersion);
}

// Notes of 1 to 8 chunks of 100 to 200 words, written in batches of about 2000 chunks.
void fill(FixtureKb& kb, size_t total_chunks) {
  std::mt19937 rng(static_cast<unsigned>(total_chunks));
  const int64_t now_ms = kb.default_mtime_ms();
  std::vector<FixtureNote> notes;
  std::vector<std::vector<float>> vectors;
  size_t written = 0;
  for (size_t n = 0; written < total_chunks; ++n) {
    FixtureNote note;
    note.path = fmt::format("notes/{:02}/note-{}.md", n % 50, n);
    std::vector<size_t> title_ranks;
    note.title = corpus().text(rng, 2 + rng() % 3, title_ranks);
    note.stage = static_cast<quillmere::domain::KnowledgeStage>(rng() % 3);
    note.tags = {fmt::format("topic/{}", rng() % 40)};
    note.mtime_ms = now_ms - static_cast<int64_t>(rng() % 1000) * 86'400'000;
    const size_t chunks = std::min<size_t>(1 + rng() % 8, total_chunks - written);
    for (size_t c = 0; c < chunks; ++c) {
      std::vector<size_t> ranks = title_ranks;
      note.chunks.emplace_back(corpus().text(rng, 100 + rng() % 100, ranks));
      vectors.push_back(corpus().embed(ranks));
    }
    written += chunks;
    notes.push_back(std::move(note));
    if (vectors.size() >= 2000 || written == total_chunks) {
      kb.add_notes(notes, vectors);
      notes.clear();
      vectors.clear();
    }
  }
  auto rows = kb.vectors().count_rows();
  auto built = kb.vectors().ensure_ann_index(*rows, kb.config().vector_index_min_rows);
  if (!built) throw std::runtime_error(built.error().to_string());
  std::ofstream(data_folder(total_chunks) / "complete") << *built << "\n";
}

FixtureKb& knowledge_base(size_t chunks) {
  static std::map<size_t, std::unique_ptr<FixtureKb>> bases;
  auto& kb = bases[chunks];
  if (!kb) {
    const fs::path folder = data_folder(chunks);
    const bool complete = fs::exists(folder / "complete");
    if (!complete) fs::remove_all(folder);
    kb = std::make_unique<FixtureKb>(folder);
    if (!complete) fill(*kb, chunks);
  }
  return *kb;
}

// The rarest words of one stored chunk: what someone asking about that note would type.
std::vector<std::string> rare_words_of(const FixtureKb& kb, size_t note, size_t count) {
  auto rows = quillmere::storage::sqlite::document_chunks(
      kb.pool(), FixtureKb::doc_id_of(fmt::format("notes/{:02}/note-{}.md", note % 50, note)));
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
std::string hybrid_question(const FixtureKb& kb) {
  auto w = rare_words_of(kb, 100, 4);
  return fmt::format("{}的{}和{}的{}是什么", w[0], w[1], w[2], w[3]);
}
std::string keyword_question(const FixtureKb& kb) {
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

template <class T>
T must(quillmere::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

void run_pass(benchmark::State& state, const std::string& question,
              quillmere::domain::RetrievalMode mode) {
  FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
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
  const FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  run_pass(state, hybrid_question(kb), quillmere::domain::RetrievalMode::Hybrid);
}
void BM_PassKeyword(benchmark::State& state) {
  const FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  run_pass(state, keyword_question(kb), quillmere::domain::RetrievalMode::Keyword);
}

// The stages of the hybrid question's pass, one at a time.
void BM_StageVectorRecall(benchmark::State& state) {
  FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const std::vector<float> query = corpus().embed_text(hybrid_question(kb));
  timed(state, [&] { must(retrieval::vector_recall(kb.vectors(), query, 40)); });
}

retrieval::KeywordQuery hybrid_keyword_query(const FixtureKb& kb, const std::string& question) {
  retrieval::RetrievalRequest request;
  auto plan = retrieval::planner::plan(question, request.view, 0);
  return retrieval::keyword_query(question, plan, request, kb.config());
}

void BM_StageKeywordRecall(benchmark::State& state) {
  FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const auto query = hybrid_keyword_query(kb, hybrid_question(kb));
  size_t hits = 0;
  timed(state, [&] { hits = must(retrieval::keyword_recall(kb.bm25(), query, 40)).size(); });
  state.counters["hits"] = static_cast<double>(hits);
}

// The same question without its very common words (的, 和, 是, 什么): what a search costs
// that need not score the rows matched only by those.
void BM_StageKeywordRecallRareTermsOnly(benchmark::State& state) {
  FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const auto w = rare_words_of(kb, 100, 4);
  const std::string rare = fmt::format("{} {} {} {}", w[0], w[1], w[2], w[3]);
  const auto query = hybrid_keyword_query(kb, rare);
  timed(state, [&] { must(retrieval::keyword_recall(kb.bm25(), query, 40)); });
}

std::vector<std::string> fused_ids(const FixtureKb& kb, const std::string& question) {
  auto vectors = must(retrieval::vector_recall(kb.vectors(), corpus().embed_text(question), 40));
  auto keywords =
      must(retrieval::keyword_recall(kb.bm25(), hybrid_keyword_query(kb, question), 40));
  std::vector<std::string> ids;
  for (const auto& candidate : retrieval::rrf_fuse(vectors, keywords, 0.6, 0.4, 60.0))
    ids.push_back(candidate.chunk_id);
  return ids;
}

void BM_StageRowLookup(benchmark::State& state) {
  FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> ids = fused_ids(kb, hybrid_question(kb));
  timed(state, [&] { must(quillmere::storage::sqlite::active_chunks_by_ids(kb.pool(), ids)); });
  state.counters["ids"] = static_cast<double>(ids.size());
}

void BM_StageNameSearch(benchmark::State& state) {
  FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
  const std::string question = hybrid_question(kb);
  const std::vector<std::string> terms = retrieval::extract_query_terms(question);
  timed(state, [&] {
    std::vector<retrieval::SearchHit> hits;
    must(retrieval::add_name_matches(kb.pool(), terms, question, hits));
  });
}

void BM_StageShortDocExpansion(benchmark::State& state) {
  FixtureKb& kb = knowledge_base(static_cast<size_t>(state.range(0)));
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
SIZES(BM_StageKeywordRecallRareTermsOnly);
SIZES(BM_StageRowLookup);
SIZES(BM_StageNameSearch);
SIZES(BM_StageShortDocExpansion);

}  // namespace

BENCHMARK_MAIN();
