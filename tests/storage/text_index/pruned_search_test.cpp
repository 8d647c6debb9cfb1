// A search ranks in memory over rows and counts it remembers from earlier searches of the
// unchanged index; its hits (ids, order and scores) must be exactly those of an exhaustive
// search, where FTS5 hands every matching row to the ranking function. Checked on a random
// corpus with very common and rare words, duplicated documents (equal scores), phrases,
// required terms, field boosts, replaced documents, and commits by the searching instance's
// own writer (after which only the changed rows are read again) or by another instance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "index_fixture.hpp"

namespace quillmere::storage::text_index {
namespace {

using namespace testing;

constexpr size_t kVocabulary = 80;

// Word r is drawn with weight 1 / (r + 1): w0 is in nearly every text, w79 in few.
std::string words(std::mt19937& rng, size_t count) {
  std::vector<double> weights;
  for (size_t r = 0; r < kVocabulary; ++r) weights.push_back(1.0 / static_cast<double>(r + 1));
  std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
  std::string out;
  for (size_t i = 0; i < count; ++i) out += fmt::format("{}w{}", i ? " " : "", zipf(rng));
  return out;
}

Bm25Doc random_doc(std::mt19937& rng, size_t i) {
  return {fmt::format("c{:04}", i), words(rng, 5 + rng() % 60), words(rng, rng() % 4),
          rng() % 3 == 0 ? words(rng, 1 + rng() % 3) : ""};
}

// A random query of up to `most_words` words with options and limit; returns the limit.
size_t random_query(std::mt19937& rng, std::string& query, Bm25SearchOptions& options,
                    size_t most_words = 6) {
  const float boosts[] = {0.0f, 1.0f, 1.5f, 3.7f, 10.0f};
  const size_t limits[] = {1, 3, 10, 40, 2000};
  query = words(rng, 1 + rng() % most_words);
  if (rng() % 4 == 0) query += fmt::format(" \"{}\"", words(rng, 2));
  options = {};
  if (rng() % 3 == 0) options.required_terms.push_back(words(rng, 1 + rng() % 2));
  options.title_boost = boosts[rng() % 5];
  options.heading_boost = boosts[rng() % 5];
  return limits[rng() % 5];
}

void expect_exact(const Bm25Index& index, std::string_view query, size_t limit,
                  Bm25SearchOptions options) {
  auto ranked = index.search(query, limit, options);
  options.exhaustive = true;
  auto every = index.search(query, limit, options);
  ASSERT_TRUE(ranked) << ranked.error().to_string();
  ASSERT_TRUE(every) << every.error().to_string();
  SCOPED_TRACE(fmt::format("query \"{}\", limit {}", query, limit));
  ASSERT_EQ(ids(*ranked), ids(*every));
  for (size_t i = 0; i < ranked->size(); ++i) {
    ASSERT_EQ((*ranked)[i].score, (*every)[i].score) << "hit " << i;
  }
}

class PrunedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    std::vector<Bm25Doc> docs;
    for (size_t i = 0; i < 600; ++i) {
      Bm25Doc doc = random_doc(rng, i);
      docs.push_back(doc);
      // Every tenth document twice, under another id: the two always score the same.
      if (i % 10 == 0) {
        doc.chunk_id += "-twin";
        docs.push_back(doc);
      }
    }
    add_all(index, docs);
  }

  quillmere::testing::TempDir dir;
  Bm25Index index = open_index(dir / "text_index", true);
};

TEST_F(PrunedSearch, HitsEqualThoseOfScoringEveryMatch) {
  std::mt19937 rng(5);
  std::string query;
  Bm25SearchOptions options;
  for (int round = 0; round < 400; ++round) {
    const size_t limit = random_query(rng, query, options);
    expect_exact(index, query, limit, options);
  }
  // Long questions: many field lists, of which the less rare words' may be left out.
  for (int round = 0; round < 150; ++round) {
    const size_t limit = random_query(rng, query, options, 20);
    expect_exact(index, query, limit, options);
  }
}

TEST_F(PrunedSearch, ReplacedDocumentsAndAnotherInstancesCommitsAreSeen) {
  Bm25Index reader = open_index(dir / "text_index", false);
  std::mt19937 rng(17);
  std::string query;
  Bm25SearchOptions options;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 40; ++i) {
      const size_t limit = random_query(rng, query, options);
      expect_exact(reader, query, limit, options);
    }
    // Replaced and new documents: the rows change, their ids leave gaps.
    std::vector<Bm25Doc> docs;
    for (size_t i = 0; i < 150; ++i) docs.push_back(random_doc(rng, rng() % 700));
    add_all(index, docs);
  }
}

TEST_F(PrunedSearch, TheOwnWritersCommitsAreFollowedExactly) {
  std::mt19937 rng(23);
  std::string query;
  Bm25SearchOptions options;
  size_t next_id = 700;
  for (int round = 0; round < 14; ++round) {
    for (int i = 0; i < 30; ++i) {
      const size_t limit = random_query(rng, query, options);
      expect_exact(index, query, limit, options);
    }
    // Several commits between searches, and in round 7 more than the searches follow one by
    // one; each replaces documents (the newest too, whose rowid is then taken again) and adds.
    const int commits = round == 7 ? 12 : 1 + round % 3;
    for (int c = 0; c < commits; ++c) {
      std::vector<Bm25Doc> docs;
      docs.push_back(random_doc(rng, next_id - 1));
      for (int i = 0; i < 1 + static_cast<int>(rng() % 20); ++i)
        docs.push_back(random_doc(rng, rng() % next_id));
      for (int i = 0; i < static_cast<int>(rng() % 5); ++i)
        docs.push_back(random_doc(rng, next_id++));
      docs.push_back(random_doc(rng, next_id - 1));
      add_all(index, docs);
    }
  }
}

TEST_F(PrunedSearch, SearchesDuringCommitsAreExactBetweenThem) {
  // Odd while a commit is under way; a search pair that saw one even number saw one index.
  std::atomic<uint64_t> commits{0};
  std::atomic<bool> done{false};
  std::atomic<int> compared{0};
  auto search_until_done = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::string query;
    Bm25SearchOptions options;
    while (!done) {
      const size_t limit = random_query(rng, query, options);
      const uint64_t before = commits;
      auto ranked = index.search(query, limit, options);
      Bm25SearchOptions every = options;
      every.exhaustive = true;
      auto full = index.search(query, limit, every);
      ASSERT_TRUE(ranked) << ranked.error().to_string();
      ASSERT_TRUE(full) << full.error().to_string();
      if (before % 2 == 1 || commits != before) continue;
      ASSERT_EQ(ids(*ranked), ids(*full)) << query;
      for (size_t i = 0; i < ranked->size(); ++i) ASSERT_EQ((*ranked)[i].score, (*full)[i].score);
      ++compared;
    }
  };
  std::vector<std::thread> searchers;
  for (unsigned t = 0; t < 3; ++t) searchers.emplace_back(search_until_done, 100 + t);
  std::mt19937 rng(29);
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(index.upsert(random_doc(rng, rng() % 800)));
    ++commits;
    ASSERT_TRUE(index.commit());
    ++commits;
    // Lets at least one pair of searches see this commit alone.
    const int seen = compared;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (compared == seen && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  done = true;
  for (auto& searcher : searchers) searcher.join();
  EXPECT_GT(compared, 0);
  std::string query;
  Bm25SearchOptions options;
  for (int i = 0; i < 60; ++i) {
    const size_t limit = random_query(rng, query, options);
    expect_exact(index, query, limit, options);
  }
}

TEST_F(PrunedSearch, CountsOfEarlierSearchesAreNotReusedAfterACommit) {
  Bm25SearchOptions exhaustive;
  exhaustive.exhaustive = true;
  auto before = index.search("w1 w70", 5, {});
  ASSERT_TRUE(before);
  // w70 becomes common: its idf, and with it every score, drops.
  std::vector<Bm25Doc> docs;
  for (int i = 0; i < 300; ++i) docs.push_back({fmt::format("n{}", i), "w70 filler", "", ""});
  add_all(index, docs);
  auto after = index.search("w1 w70", 5, {});
  auto fresh = index.search("w1 w70", 5, exhaustive);
  ASSERT_TRUE(after && fresh);
  EXPECT_NE(after->front().score, before->front().score);
  ASSERT_EQ(ids(*after), ids(*fresh));
  for (size_t i = 0; i < after->size(); ++i) EXPECT_EQ((*after)[i].score, (*fresh)[i].score);
}

TEST_F(PrunedSearch, LongQuestionsAreNarrowedToo) {
  std::mt19937 rng(3);
  const std::string question = words(rng, 400) + " w79 w78";
  Bm25SearchOptions every;
  every.exhaustive = true;
  auto pruned = index.search(question, 3, {});
  auto full = index.search(question, 3, every);
  ASSERT_TRUE(pruned) << pruned.error().to_string();
  ASSERT_TRUE(full);
  EXPECT_EQ(ids(*pruned), ids(*full));
}

TEST_F(PrunedSearch, EqualScoresKeepTheirOrderAtTheCut) {
  // The twins tie; a cut between them keeps the one the full ranking keeps.
  for (size_t limit = 1; limit <= 12; ++limit) {
    Bm25SearchOptions every;
    every.exhaustive = true;
    auto pruned = index.search("w0", limit, {});
    auto full = index.search("w0", limit, every);
    ASSERT_TRUE(pruned && full);
    EXPECT_EQ(ids(*pruned), ids(*full)) << "limit " << limit;
  }
}

}  // namespace
}  // namespace quillmere::storage::text_index
