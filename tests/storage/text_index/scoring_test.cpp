// Scores are absolute (retrieval compares them with fixed thresholds), so they are checked
// against per-field BM25 worked out by hand for a small corpus.
#include <gtest/gtest.h>

#include <cmath>

#include "index_fixture.hpp"

namespace quillmere::storage::text_index {
namespace {

using namespace testing;

// One term or phrase in one field: idf × (k1 + 1) × tf ÷ (tf + k1 × (1 − b + b × dl ÷ avgdl)).
double part(double idf, double tf, double dl, double avgdl) {
  return idf * 2.2 * tf / (tf + 1.2 * (0.25 + 0.75 * dl / avgdl));
}
double idf(double n) {
  return std::log(1.0 + (4 - n + 0.5) / (n + 0.5));
}  // N = 4

// Field lengths in tokens:    content  title  heading
//   a: 3 2 0,  b: 2 2 2,  c: 4 0 1,  d: 4 1 0  (d's text segments into 向量 数据库 很 快)
constexpr double kContentAvg = 13.0 / 4, kTitleAvg = 5.0 / 4, kHeadingAvg = 3.0 / 4;

class Bm25Scoring : public ::testing::Test {
 protected:
  void SetUp() override {
    add_all(index, {
                       {"a", "Apple banana apple", "Fruit salad", ""},
                       {"b", "banana cherry", "apple pie", "dessert APPLE"},
                       {"c", "cherry date elderberry fig", "", "fruit"},
                       {"d", "向量数据库 很 快", "数据库", ""},
                   });
  }
  Bm25SearchOptions boosted(std::vector<std::string> required = {}) {
    return {std::move(required), 2.0f, 1.5f};
  }
  std::vector<Bm25Hit> search(std::string_view query, const Bm25SearchOptions& options,
                              size_t limit = 40) {
    auto hits = index.search(query, limit, options);
    EXPECT_TRUE(hits) << hits.error().to_string();
    return hits.value_or(std::vector<Bm25Hit>{});
  }

  quillmere::testing::TempDir dir;
  Bm25Index index = open_index(dir / "text_index", true);
};

TEST_F(Bm25Scoring, TermScoresSumOverFieldsWithBoosts) {
  auto hits = search("apple", boosted());
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"b", "a"}));
  // apple: content n=1 (a), title n=1 (b), heading n=1 (b); matching ignores case.
  double b = 2.0 * part(idf(1), 1, 2, kTitleAvg) + 1.5 * part(idf(1), 1, 2, kHeadingAvg);
  double a = part(idf(1), 2, 3, kContentAvg);
  EXPECT_NEAR(hits[0].score, b, 1e-4);
  EXPECT_NEAR(hits[1].score, a, 1e-4);

  // Without boosts a's two content matches outweigh b's title and heading.
  auto unboosted = search("apple", {});
  ASSERT_EQ(ids(unboosted), (std::vector<std::string>{"a", "b"}));
  EXPECT_NEAR(unboosted[1].score, part(idf(1), 1, 2, kTitleAvg) + part(idf(1), 1, 2, kHeadingAvg),
              1e-4);
}

TEST_F(Bm25Scoring, WordsAreAlternativesAndRepeatedWordsCountTwice) {
  auto hits = search("fruit fig", boosted());
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"c", "a"}));
  // fruit: title n=1 (a), heading n=1 (c); fig: content n=1 (c).
  EXPECT_NEAR(hits[0].score,
              1.5 * part(idf(1), 1, 1, kHeadingAvg) + part(idf(1), 1, 4, kContentAvg), 1e-4);
  EXPECT_NEAR(hits[1].score, 2.0 * part(idf(1), 1, 2, kTitleAvg), 1e-4);

  auto twice = search("fig fig", {});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_NEAR(twice[0].score, 2 * part(idf(1), 1, 4, kContentAvg), 1e-4);
}

TEST_F(Bm25Scoring, QuotedPhraseUsesTheSumOfItsTermsIdf) {
  auto hits = search("\"banana cherry\"", boosted());
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"b"}));  // a has banana but not the phrase
  EXPECT_NEAR(hits[0].score, part(idf(2) + idf(2), 1, 2, kContentAvg), 1e-4);
}

TEST_F(Bm25Scoring, RequiredPhraseFiltersAndAddsItsScore) {
  auto hits = search("cherry date", boosted({"Date  Elderberry"}));
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"c"}));
  double cherry = part(idf(2), 1, 4, kContentAvg);
  double date = part(idf(1), 1, 4, kContentAvg);
  double phrase = part(idf(1) + idf(1), 1, 4, kContentAvg);
  EXPECT_NEAR(hits[0].score, cherry + date + phrase, 1e-4);
}

TEST_F(Bm25Scoring, RequiredTermsThatMatchNothingFallBackToThePlainQuestion) {
  auto plain = search("apple", boosted());
  auto retried = search("apple", boosted({"elderberry fig"}));  // only in c, which lacks apple
  ASSERT_EQ(ids(retried), ids(plain));
  EXPECT_FLOAT_EQ(retried[0].score, plain[0].score);
  auto once = index.search_once("apple", 40, boosted({"elderberry fig"}));
  ASSERT_TRUE(once);
  EXPECT_TRUE(once->empty());
}

// The word and its two bigrams (数据, 据库), each in d alone, score alike; the bigrams add
// nothing to the fields' lengths.
TEST_F(Bm25Scoring, ChineseTermsScoreLikeAnyOther) {
  auto hits = search("数据库", boosted());
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"d"}));
  EXPECT_NEAR(hits[0].score,
              3.0 * (part(idf(1), 1, 4, kContentAvg) + 2.0 * part(idf(1), 1, 1, kTitleAvg)), 1e-4);
}

TEST_F(Bm25Scoring, LimitKeepsTheBest) {
  auto hits = search("apple", boosted(), 1);
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace quillmere::storage::text_index
