// One retrieval pass over 10k and 100k chunks (query embedding excluded), for a hybrid
// question and a keyword-mode question, with p50 and p95 per pass after 20 warm-up questions
// about other notes, and the first of those on its own (first_pass_ms: the first question
// after the stores open, which loads the vector matrix and the keyword ranking's tables);
// then the stages alone (vector recall, keyword recall, row lookup, name search, short-note
// expansion), to show where the time goes. The keyword passes and the keyword-recall stage
// ask about other notes than the hybrid passes, so none finds the words an earlier one read;
// the recall stage compares its hit lists with the exhaustive search's. Last, the first search
// of a freshly opened engine, at once and after the engine had time to load in the background.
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
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "config/config.hpp"
#include "domain/hash/hash.hpp"
#include "engine/engine.hpp"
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
#include "storage/vectors.hpp"
#include "support/synthetic_kb.hpp"
#include "text/segment.hpp"

namespace {

namespace fs = std::filesystem;
namespace retrieval = quillmere::retrieval;
namespace sqlite = quillmere::storage::sqlite;
using quillmere::bench::SyntheticCorpus;

constexpr const char* kDataVersion = "v3";
// Questions asked per base; each timed pass asks the next one.
constexpr size_t kQuestions = 200;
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

// A question about one note of the base, as a person would type it: some of the note's title
// words and the rarest words of one of its chunks inside a sentence of function words.
struct Question {
  std::string text;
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

enum class QuestionForm { Hybrid, Keyword };

Question question_about(const Kb& kb, size_t note, QuestionForm form) {
  const std::string doc_id =
      quillmere::domain::hash::doc_id(quillmere::bench::synthetic_note_path(note));
  auto rows = sqlite::document_chunks(kb.pool(), doc_id);
  if (!rows || rows->empty()) throw std::runtime_error("the question's note is missing");
  const auto& chunk = (*rows)[note % rows->size()];
  const std::vector<std::string> title = rarest_words(chunk.source_title);
  std::vector<std::string> w = rarest_words(chunk.chunk.chunk_text);
  w.resize(std::max<size_t>(w.size(), 3));
  const std::string topic = title.empty() ? std::string("笔记") : title.front();
  Question q;
  q.doc_id = doc_id;
  for (const auto& row : *rows) q.chunk_ids.insert(row.chunk.chunk_id);
  q.text = form == QuestionForm::Hybrid
               ? fmt::format("{}里{}的{}和{}是什么", topic, w[0], w[1], w[2])
               : fmt::format("{} {} {} 的", topic, w[0], w[1]);
  q.rare_words = fmt::format("{} {} {} {}", topic, w[0], w[1], w[2]);
  q.embedding = corpus().embed_text(q.text);
  return q;
}

// Who asks: the passes, or the keyword-recall stage, which must not find the rows of the
// questions the passes just asked.
enum class Asker { Pass, Stage };

// Questions about notes spread over the base, different ones for every pass timed, and
// after them the warm-up questions. Each form and asker asks about other notes than the
// others, so no figure gains from the words an earlier benchmark read.
const std::vector<Question>& all_questions(const Kb& kb, size_t chunks, QuestionForm form,
                                           Asker asker = Asker::Pass) {
  static std::map<std::tuple<size_t, QuestionForm, Asker>, std::vector<Question>> cache;
  auto& list = cache[{chunks, form, asker}];
  if (list.empty()) {
    const size_t notes = chunks / quillmere::bench::kMaxChunksPerNote;  // at least this many
    const size_t shift = (form == QuestionForm::Keyword ? 1 : 0) + (asker == Asker::Stage ? 2 : 0);
    for (size_t i = 0; i < kQuestions + kWarmUpQuestions; ++i)
      list.push_back(question_about(kb, (i * 7919 + 13 + shift * notes / 4) % notes, form));
  }
  return list;
}

std::span<const Question> questions(const Kb& kb, size_t chunks, QuestionForm form,
                                    Asker asker = Asker::Pass) {
  return std::span(all_questions(kb, chunks, form, asker)).first(kQuestions);
}

std::span<const Question> warm_up_questions(const Kb& kb, size_t chunks, QuestionForm form) {
  return std::span(all_questions(kb, chunks, form)).subspan(kQuestions);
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

size_t chunks_of(const benchmark::State& state) {
  return static_cast<size_t>(state.range(0));
}

// The pass as the engine runs it, for one question after another; beside the times, the
// share of questions whose note is among the hits and the share graded "found".
void run_pass(benchmark::State& state, QuestionForm form, quillmere::domain::RetrievalMode mode) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto& asked = questions(kb, chunks_of(state), form);
  retrieval::RetrievalRequest request;
  request.mode = mode;
  auto ask = [&](const Question& q) {
    return must(retrieval::retrieve({kb.config(), kb.pool(), kb.vectors(), kb.bm25()}, request,
                                    q.text, q.embedding));
  };
  // Once per base and form: the stores of a base stay open from one benchmark to the next.
  static std::set<std::pair<size_t, QuestionForm>> warmed;
  if (warmed.insert({chunks_of(state), form}).second) {
    const auto start = std::chrono::steady_clock::now();
    bool first = true;
    for (const Question& q : warm_up_questions(kb, chunks_of(state), form)) {
      benchmark::DoNotOptimize(ask(q));
      if (std::exchange(first, false)) {
        state.counters["first_pass_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
      }
    }
  }
  size_t next = 0, answered = 0, found = 0, hits = 0, retried = 0;
  timed(state, [&] {
    const Question& q = asked[next++ % asked.size()];
    auto outcome = ask(q);
    benchmark::DoNotOptimize(outcome);
    hits += outcome.hits.size();
    found += outcome.evidence == retrieval::EvidenceStatus::Found;
    retried += outcome.retried_query.has_value();
    answered +=
        std::ranges::any_of(outcome.hits, [&](const auto& hit) { return hit.doc_id == q.doc_id; });
  });
  const auto passes = static_cast<double>(state.iterations());
  state.counters["note_found"] = static_cast<double>(answered) / passes;
  state.counters["graded_found"] = static_cast<double>(found) / passes;
  state.counters["retried"] = static_cast<double>(retried) / passes;
  state.counters["hits"] = static_cast<double>(hits) / passes;
  state.counters["text_cache_MiB"] =
      static_cast<double>(kb.bm25().search_cache_bytes()) / (1024.0 * 1024.0);
}

// The first search of a freshly opened engine (read-only, the model loaded with it), asked at
// once (argument 1 = 0 ms) or after a pause (1500 ms) in which the engine reads the vector
// table and the keyword tables in the background, as a window opened a moment before the
// first question; the engine's opening is timed apart (open_ms).
void BM_EngineFirstSearch(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto& asked = questions(kb, chunks_of(state), QuestionForm::Hybrid, Asker::Stage);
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
    open_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening)
                   .count();
    std::this_thread::sleep_for(pause);
    state.ResumeTiming();
    benchmark::DoNotOptimize(must(engine->search(asked[next++ % asked.size()].text, request)));
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["open_ms"] = open_ms / static_cast<double>(state.iterations());
}

void BM_PassHybrid(benchmark::State& state) {
  run_pass(state, QuestionForm::Hybrid, quillmere::domain::RetrievalMode::Hybrid);
}
void BM_PassKeyword(benchmark::State& state) {
  run_pass(state, QuestionForm::Keyword, quillmere::domain::RetrievalMode::Keyword);
}

retrieval::KeywordQuery keyword_query_of(const Kb& kb, const std::string& question) {
  retrieval::RetrievalRequest request;
  auto plan = retrieval::planner::plan(question, request.view, 0);
  return retrieval::keyword_query(question, plan, request, kb.config());
}

// Keyword recall of each question as the pass runs it, or exhaustive: term counts read afresh
// and every matching chunk ranked by FTS5 through the ranking function; the hits are the
// same. With `cold`, each search runs on a freshly opened index, so nothing is remembered
// from earlier searches (the first search after a commit).
void keyword_recall(benchmark::State& state, QuestionForm form, bool exhaustive, bool cold) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto& asked = questions(kb, chunks_of(state), form, Asker::Stage);
  size_t next = 0, hits = 0, answered = 0, differing = 0;
  Percentiles times;
  for (auto _ : state) {
    const Question& q = asked[next++ % asked.size()];
    const auto query = keyword_query_of(kb, q.text);
    std::optional<quillmere::storage::text_index::Bm25Index> fresh;
    if (cold) {
      fresh.emplace(must(quillmere::storage::text_index::Bm25Index::open_or_create(
          kb.config().text_index_path, false)));
    }
    const auto& index = fresh ? *fresh : kb.bm25();
    const quillmere::storage::text_index::Bm25SearchOptions options{
        .required_terms = query.required_terms,
        .title_boost = query.title_boost,
        .heading_boost = query.heading_boost,
        .exhaustive = exhaustive,
    };
    const auto start = std::chrono::steady_clock::now();
    auto found = must(index.search(query.text, 40, options));
    times.ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    hits += found.size();
    answered += std::ranges::any_of(
        found, [&](const auto& hit) { return q.chunk_ids.contains(hit.chunk_id); });
    if (!exhaustive) {
      // The hit lists themselves, untimed: ids in order and scores bit for bit.
      auto all_options = options;
      all_options.exhaustive = true;
      auto expected = must(index.search(query.text, 40, all_options));
      bool same = expected.size() == found.size();
      for (size_t h = 0; same && h < found.size(); ++h)
        same = found[h].chunk_id == expected[h].chunk_id && found[h].score == expected[h].score;
      differing += same ? 0 : 1;
    }
  }
  times.report(state);
  if (!exhaustive) state.counters["differing_from_exhaustive"] = static_cast<double>(differing);
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.counters["note_found"] =
      static_cast<double>(answered) / static_cast<double>(state.iterations());
}

void BM_StageKeywordRecall(benchmark::State& state) {
  keyword_recall(state, QuestionForm::Hybrid, false, false);
}
void BM_StageKeywordRecallCold(benchmark::State& state) {
  keyword_recall(state, QuestionForm::Hybrid, false, true);
}
void BM_StageKeywordRecallExhaustive(benchmark::State& state) {
  keyword_recall(state, QuestionForm::Hybrid, true, false);
}
void BM_StageKeywordQuestionRecall(benchmark::State& state) {
  keyword_recall(state, QuestionForm::Keyword, false, false);
}
void BM_StageKeywordQuestionRecallExhaustive(benchmark::State& state) {
  keyword_recall(state, QuestionForm::Keyword, true, false);
}

// The same questions without their function words (里, 的, 和, 是, 什么).
void BM_StageKeywordRecallRareTermsOnly(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto& asked = questions(kb, chunks_of(state), QuestionForm::Hybrid);
  size_t next = 0;
  timed(state, [&] {
    const Question& q = asked[next++ % asked.size()];
    must(retrieval::keyword_recall(kb.bm25(), keyword_query_of(kb, q.rare_words), 40));
  });
}

void BM_StageVectorRecall(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto& asked = questions(kb, chunks_of(state), QuestionForm::Hybrid);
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
  const auto& asked = questions(kb, chunks_of(state), QuestionForm::Hybrid);
  std::vector<std::vector<std::string>> ids;
  for (const Question& q : asked) ids.push_back(fused_ids(kb, q));
  size_t next = 0;
  timed(state, [&] {
    must(quillmere::storage::sqlite::active_chunks_by_ids(kb.pool(), ids[next++ % ids.size()]));
  });
}

void BM_StageNameSearch(benchmark::State& state) {
  Kb& kb = knowledge_base(chunks_of(state));
  const auto& asked = questions(kb, chunks_of(state), QuestionForm::Hybrid);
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
  const auto& asked = questions(kb, chunks_of(state), QuestionForm::Hybrid);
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

// Fixed iteration counts, enough for a p95: 200 passes at 10k chunks, 100 at 100k.
#define SIZES(name)                                                             \
  BENCHMARK(name)->Arg(10'000)->Iterations(200)->Unit(benchmark::kMillisecond); \
  BENCHMARK(name)->Arg(100'000)->Iterations(100)->Unit(benchmark::kMillisecond)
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
BENCHMARK(BM_EngineFirstSearch)
    ->ArgsProduct({{100'000}, {0, 1500}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageKeywordRecallCold)->Arg(10'000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageKeywordRecallCold)->Arg(100'000)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
