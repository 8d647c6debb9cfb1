// Keyword search over 100k synthetic chunks (QUILLMERE_BENCH_CHUNKS) of mixed Chinese and
// English, top 40: our search (ranked in memory), our ranking function run by FTS5 over every match
// (the exhaustive search), and FTS5's built-in bm25(), on the same index and the same match
// expressions. Every iteration runs each of the 12 queries once on every side, so all sides do the
// same work. Warm: one open index or connection for all iterations (our search keeps the rows and
// counts of earlier searches, FTS5's bm25() recounts its phrases on every query). Cold: a
// freshly opened index or connection per iteration (opening not timed), as the first searches
// after another process's commit; warm rounds exclude the round that fills the cache. After commit:
// the index's own writer replaces five chunks and commits before each round (not timed), as a
// server that ingests an edited note does. Natural questions: 210 different questions of seven
// shapes asked once each, then again, with their hit lists compared with the exhaustive search's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <unistd.h>

#include <fmt/format.h>

#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/fts_query.hpp"
#include "storage/text_index/index_state.hpp"
#include "support/latency.hpp"
#include "support/natural_questions.hpp"
#include "text/segment.hpp"

namespace ti = quillmere::storage::text_index;
namespace fs = std::filesystem;

using quillmere::bench::ms_since;
using quillmere::bench::percentile;

namespace {

// QUILLMERE_BENCH_CHUNKS sets the number of chunks (default 100,000).
const size_t kChunks = [] {
  const char* value = std::getenv("QUILLMERE_BENCH_CHUNKS");
  return value && *value ? std::strtoull(value, nullptr, 10) : size_t{100'000};
}();

// Word lists with a realistic spread: the dictionary's 20,000 most frequent Chinese words and
// 5,000 made-up English words, picked with Zipf-like frequencies.
std::vector<std::string> chinese_words() {
  std::ifstream in(quillmere::text::segmenter_dictionary_path());
  std::vector<std::pair<long, std::string>> entries;
  for (std::string word, freq, tag; in >> word >> freq >> tag;) {
    entries.emplace_back(std::stol(freq), word);
  }
  std::sort(entries.rbegin(), entries.rend());
  std::vector<std::string> words;
  for (size_t i = 0; i < entries.size() && words.size() < 20'000; ++i) {
    words.push_back(entries[i].second);
  }
  return words;
}

std::vector<std::string> english_words() {
  const char* syllables[] = {"ka", "lo", "ri",   "ten", "mor", "vi", "sel", "an", "dro", "pex",
                             "qu", "im", "stra", "no",  "bel", "gy", "tor", "fu", "ze",  "wen"};
  std::vector<std::string> words = {"vector",    "database", "search", "index",  "sqlite", "model",
                                    "embedding", "latency",  "rust",   "thread", "lock",   "cache"};
  for (size_t i = 0; words.size() < 5'000; ++i) {
    std::string word;
    for (size_t n = i + 7; n > 0; n /= 20) word += syllables[n % 20];
    words.push_back(word);
  }
  return words;
}

const std::vector<std::string> kChinese = chinese_words();
const std::vector<std::string> kEnglish = english_words();
const std::vector<std::string> kQueries = {
    "向量数据库的检索性能",    "how to tune sqlite index", "知识库 笔记 引用",
    "embedding model latency", "项目计划和会议",           "rust thread lock cache",
    "全文索引 search",         "北京 上海 旅行",           "error in release build",
    "\"vector database\"",     "语义检索 embedding 模型",  "团队管理 目标 任务"};

std::string random_text(std::mt19937& rng, size_t words) {
  std::discrete_distribution<int> kind({55, 45});
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    // Skewed picks: low indexes are common words, high ones rare.
    auto pick = [&](const std::vector<std::string>& list) -> const std::string& {
      // Rank r has probability about 1/r: exp of a uniform over [0, ln n).
      std::uniform_real_distribution<> log_rank(0.0, std::log(static_cast<double>(list.size())));
      return list[std::min(list.size() - 1, static_cast<size_t>(std::exp(log_rank(rng))) - 1)];
    };
    if (kind(rng) == 0) {
      text += pick(kChinese);
      if (rng() % 4 == 0) text += "，";
    } else {
      if (!text.empty()) text += ' ';
      text += pick(kEnglish);
      text += ' ';
    }
  }
  return text;
}

fs::path index_folder() {
  const std::string name = kChunks == 100'000
                               ? "quillmere_bench_text_index_v2"
                               : fmt::format("quillmere_bench_text_index_{}_v2", kChunks);
  return fs::temp_directory_path() / name;
}

const ti::Bm25Index& shared_index() {
  static ti::Bm25Index index = [] {
    auto folder = index_folder();
    {
      auto existing = ti::Bm25Index::open_or_create(folder, false);
      if (existing && existing->live_docs() == kChunks) {
        return std::move(*existing);
      }
    }
    fs::remove_all(folder);
    auto writer = ti::Bm25Index::open_or_create(folder, true);
    if (!writer) throw std::runtime_error(writer.error().to_string());
    std::mt19937 rng(42);
    for (size_t i = 0; i < kChunks; ++i) {
      ti::Bm25Doc doc{fmt::format("c_{:032x}", i), random_text(rng, 40 + rng() % 80),
                      random_text(rng, 2 + rng() % 4), random_text(rng, rng() % 4)};
      if (!writer->upsert(doc)) throw std::runtime_error("upsert failed");
      if (i % 1000 == 999 && !writer->commit()) throw std::runtime_error("commit failed");
    }
    if (!writer->commit() || !std::move(*writer).close()) throw std::runtime_error("close");
    return std::move(*ti::Bm25Index::open_or_create(folder, false));
  }();
  return index;
}

// Questions with phrases of common words: each phrase has many rows that hold its words and
// fewer that hold them in order.
const std::vector<std::string> kPhraseQueries = {"\"vector database\"", "\"我们的\" 项目",
                                                 "\"search index\" sqlite", "\"一个人\""};

constexpr float kTitleBoost = 2.0f;
constexpr float kHeadingBoost = 1.5f;

// The time column is per round of all queries; ms_per_query is the mean of one query.
void report_queries(benchmark::State& state, size_t hits, double timed_ms,
                    size_t per_round = kQueries.size()) {
  const auto queries = static_cast<double>(state.iterations() * per_round);
  state.counters["hits_per_query"] = static_cast<double>(hits) / queries;
  state.counters["ms_per_query"] = timed_ms / queries;
}

// Our search, ranked in memory (exhaustive = false) or by FTS5 over every match.
void our_search(benchmark::State& state, bool exhaustive, bool cold,
                const std::vector<std::string>& queries = kQueries) {
  const ti::Bm25Index& shared = shared_index();
  const ti::Bm25SearchOptions options{
      .title_boost = kTitleBoost, .heading_boost = kHeadingBoost, .exhaustive = exhaustive};
  size_t hits = 0;
  double timed_ms = 0;
  // Warm rounds find what a first, untimed round read.
  if (!cold) {
    for (const std::string& query : queries) (void)shared.search(query, 40, options);
  }
  for (auto _ : state) {
    std::optional<ti::Bm25Index> fresh;
    if (cold) {
      state.PauseTiming();
      fresh.emplace(std::move(*ti::Bm25Index::open_or_create(index_folder(), false)));
      state.ResumeTiming();
    }
    const ti::Bm25Index& index = fresh ? *fresh : shared;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& query : queries) {
      auto result = index.search(query, 40, options);
      if (!result) state.SkipWithError(result.error().to_string().c_str());
      hits += result->size();
    }
    timed_ms += ms_since(start);
  }
  report_queries(state, hits, timed_ms, queries.size());
}

// Our search on a writable copy of the index, each round right after the same instance's
// writer replaced five chunks and committed.
void BM_OurSearchAfterCommit(benchmark::State& state) {
  shared_index();
  const fs::path copy =
      fs::temp_directory_path() / fmt::format("quillmere_bench_after_commit_{}", getpid());
  fs::remove_all(copy);
  fs::create_directories(copy);
  fs::copy_file(index_folder() / ti::kIndexFileName, copy / ti::kIndexFileName);
  {
    auto index = ti::Bm25Index::open_or_create(copy, true);
    if (!index) throw std::runtime_error(index.error().to_string());
    const ti::Bm25SearchOptions options{.title_boost = kTitleBoost, .heading_boost = kHeadingBoost};
    for (const std::string& query : kQueries) (void)index->search(query, 40, options);
    std::mt19937 rng(7);
    size_t hits = 0;
    double timed_ms = 0;
    for (auto _ : state) {
      state.PauseTiming();
      for (int i = 0; i < 5; ++i) {
        ti::Bm25Doc doc{fmt::format("c_{:032x}", rng() % kChunks), random_text(rng, 80),
                        random_text(rng, 3), random_text(rng, 2)};
        if (!index->upsert(doc)) state.SkipWithError("upsert failed");
      }
      if (!index->commit()) state.SkipWithError("commit failed");
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& query : kQueries) {
        auto result = index->search(query, 40, options);
        if (!result) state.SkipWithError(result.error().to_string().c_str());
        hits += result->size();
      }
      timed_ms += ms_since(start);
    }
    report_queries(state, hits, timed_ms);
    (void)std::move(*index).close();
  }
  fs::remove_all(copy);
}

// The same question parsing and match expressions, ranked by FTS5's own bm25() with the same
// column weights; no per-field idf.
void fts5_builtin_search(benchmark::State& state, bool cold) {
  shared_index();
  const char* sql =
      "SELECT d.chunk_id, r.score FROM"
      " (SELECT rowid AS id, bm25(chunk_terms, 1.0, 2.0, 1.5) AS score"
      "  FROM chunk_terms WHERE chunk_terms MATCH ?1"
      "  ORDER BY score LIMIT 40) AS r"
      " JOIN chunk_docs AS d ON d.id = r.id ORDER BY r.score";
  std::vector<std::string> matches;
  for (const std::string& query : kQueries)
    matches.push_back(ti::ParsedQuery{ti::question_phrases(query), {}}.match_expression());
  auto open = [] {
    auto db = ti::open_index_connection(index_folder() / ti::kIndexFileName,
                                        quillmere::storage::sqlite::OpenMode::ReadWrite);
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(*db);
  };
  std::optional<quillmere::storage::sqlite::Connection> db;
  if (!cold) {
    db.emplace(open());
    for (const std::string& match : matches) {
      auto stmt = db->prepare(sql);
      if (stmt && stmt->bind_all(match))
        while (stmt->step().value_or(false)) {
        }
    }
  }
  size_t hits = 0;
  double timed_ms = 0;
  for (auto _ : state) {
    if (cold || !db) {
      state.PauseTiming();
      db.reset();
      db.emplace(open());
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& match : matches) {
      auto stmt = db->prepare(sql);
      if (!stmt || !stmt->bind_all(match)) state.SkipWithError("preparing failed");
      while (stmt->step().value_or(false)) {
        benchmark::DoNotOptimize(stmt->row().text_if_present("chunk_id"));
        ++hits;
      }
    }
    timed_ms += ms_since(start);
  }
  report_queries(state, hits, timed_ms);
}

// Natural questions of the seven shapes, filled with the corpus's own words (common and rare),
// each different: how a user's questions reach the index.
std::vector<std::string> natural_questions(size_t count) {
  std::mt19937 rng(2027);
  auto word = [&](const std::vector<std::string>& list, size_t most) {
    return list[rng() % std::min(most, list.size())];
  };
  const quillmere::bench::ShapeWords words{.chinese = [&] { return word(kChinese, 3000); },
                                           .latin = [&] { return word(kEnglish, 2000); }};
  std::vector<std::string> questions;
  for (size_t i = 0; questions.size() < count; ++i)
    questions.push_back(quillmere::bench::natural_question(i, words));
  return questions;
}

// Natural questions on one open index, each asked once ("first", p50/p95 ms), then all again
// in the same order ("again": what the cache kept of them after all the others); the hit
// lists of the first asks are compared with the exhaustive search's (ids in order, scores
// bit for bit): `differing` counts the questions whose lists differ. Argument: questions.
void BM_NaturalQuestions(benchmark::State& state) {
  shared_index();
  const auto questions = natural_questions(static_cast<size_t>(state.range(0)));
  const ti::Bm25SearchOptions options{.title_boost = kTitleBoost, .heading_boost = kHeadingBoost};
  ti::Bm25SearchOptions exhaustive = options;
  exhaustive.exhaustive = true;
  for (auto _ : state) {
    auto index = std::move(*ti::Bm25Index::open_or_create(index_folder(), false));
    std::vector<double> first, again;
    std::vector<std::vector<ti::Bm25Hit>> first_hits;
    for (const auto& question : questions) {
      const auto start = std::chrono::steady_clock::now();
      auto hits = index.search(question, 40, options);
      first.push_back(ms_since(start));
      if (!hits) state.SkipWithError(hits.error().to_string().c_str());
      first_hits.push_back(std::move(*hits));
    }
    for (const auto& question : questions) {
      const auto start = std::chrono::steady_clock::now();
      (void)index.search(question, 40, options);
      again.push_back(ms_since(start));
    }
    size_t differing = 0;
    for (size_t q = 0; q < questions.size(); ++q) {
      auto expected = index.search(questions[q], 40, exhaustive);
      const auto& got = first_hits[q];
      bool same = expected && expected->size() == got.size();
      for (size_t h = 0; same && h < got.size(); ++h)
        same = got[h].chunk_id == (*expected)[h].chunk_id && got[h].score == (*expected)[h].score;
      differing += same ? 0 : 1;
    }
    state.counters["first_p50_ms"] = percentile(first, 0.5);
    state.counters["first_p95_ms"] = percentile(first, 0.95);
    state.counters["again_p50_ms"] = percentile(again, 0.5);
    state.counters["again_p95_ms"] = percentile(again, 0.95);
    state.counters["differing"] = static_cast<double>(differing);
    state.counters["cache_MiB"] = static_cast<double>(index.search_cache_bytes()) / (1 << 20);
  }
}

void BM_OurSearchWarm(benchmark::State& state) {
  our_search(state, false, false);
}
void BM_OurSearchCold(benchmark::State& state) {
  our_search(state, false, true);
}
void BM_OurExhaustiveSearchWarm(benchmark::State& state) {
  our_search(state, true, false);
}
void BM_OurExhaustiveSearchCold(benchmark::State& state) {
  our_search(state, true, true);
}
void BM_Fts5BuiltinBm25Warm(benchmark::State& state) {
  fts5_builtin_search(state, false);
}
void BM_Fts5BuiltinBm25Cold(benchmark::State& state) {
  fts5_builtin_search(state, true);
}

void BM_PhraseQueriesWarm(benchmark::State& state) {
  our_search(state, false, false, kPhraseQueries);
}
void BM_PhraseQueriesExhaustiveWarm(benchmark::State& state) {
  our_search(state, true, false, kPhraseQueries);
}
void BM_PhraseQueriesCold(benchmark::State& state) {
  our_search(state, false, true, kPhraseQueries);
}
void BM_PhraseQueriesExhaustiveCold(benchmark::State& state) {
  our_search(state, true, true, kPhraseQueries);
}

// The same number of rounds (each query once per round) on every side.
BENCHMARK(BM_NaturalQuestions)->Arg(210)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OurSearchWarm)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurSearchCold)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurSearchAfterCommit)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurExhaustiveSearchWarm)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurExhaustiveSearchCold)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fts5BuiltinBm25Warm)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fts5BuiltinBm25Cold)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhraseQueriesWarm)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhraseQueriesExhaustiveWarm)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhraseQueriesCold)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhraseQueriesExhaustiveCold)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
