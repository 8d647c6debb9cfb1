/*
 * Checks the parts of reranking that need no model: cutting passages, choosing how many hits to
 * score, and blending the scores into the hits. Blending multiplies a hit's final score by 1 +
 * weight * position, where position places the score between the lowest and highest of the batch,
 * and then sorts the whole list again.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "retrieval/rerank.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval::rerank {
namespace {

using testing::make_hit;

// Keeps the given order and does not sort, so tests can start from a list that is out of order.
std::vector<SearchHit> scored_hits(std::initializer_list<std::pair<const char*, double>> items) {
  std::vector<SearchHit> hits;
  for (auto [id, score] : items) {
    hits.push_back(make_hit(id));
    hits.back().final_score = score;
  }
  return hits;
}

std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.chunk_id);
  return out;
}

TEST(Rerank, PassagesAreCutToTwoThousandCharacters) {
  // Each 字 takes three bytes in UTF-8, so 2000 characters are 6000 bytes; a cut by bytes would
  // keep only a third of that.
  std::string long_text;
  for (int i = 0; i < 2001; ++i) long_text += "字";
  std::vector<SearchHit> hits{make_hit("a"), make_hit("b"), make_hit("c")};
  hits[0].chunk_text = long_text;
  hits[1].chunk_text = long_text.substr(0, 2000 * 3);
  hits[2].chunk_text = "short";
  std::vector<std::string> texts = passages(hits, 2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], long_text.substr(0, 2000 * 3));
  EXPECT_EQ(texts[1], hits[1].chunk_text);
  EXPECT_EQ(text::utf8::leading_chars("abc", 5), "abc");
  EXPECT_EQ(text::utf8::leading_chars("abc", 0), "");
}

TEST(Rerank, CandidateCountIsAtLeastOneAndAtMostTheHits) {
  EXPECT_EQ(candidate_count(0, 5), 1u);
  EXPECT_EQ(candidate_count(2, 5), 2u);
  EXPECT_EQ(candidate_count(20, 3), 3u);
  // Having no hits wins over the minimum of one.
  EXPECT_EQ(candidate_count(20, 0), 0u);
}

TEST(Rerank, ScoresRaiseFinalScoresByTheirMinMaxPosition) {
  std::vector<SearchHit> hits = scored_hits({{"a", 1.0}, {"b", 1.0}, {"c", 1.0}, {"d", 0.5}});
  // Lowest 0.2 and highest 1.0 put the three scores at positions 0, 0.5 and 1, hence factors of 1,
  // 1.25 and 1.5.
  const float scores[] = {0.2f, 0.6f, 1.0f};
  EXPECT_EQ(apply_scores(hits, scores, 3, 0.5), 3u);
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"c", "b", "a", "d"}));
  EXPECT_DOUBLE_EQ(hits[0].final_score, 1.5);
  // The position is computed in 32-bit floats.
  EXPECT_DOUBLE_EQ(hits[1].final_score, 1.0 + double((0.6f - 0.2f) / (1.0f - 0.2f)) * 0.5);
  EXPECT_DOUBLE_EQ(hits[2].final_score, 1.0);
  EXPECT_DOUBLE_EQ(hits[3].final_score, 0.5);  // beyond the candidates: unchanged
}

TEST(Rerank, FlatScoresTakeTheMiddleFactor) {
  std::vector<SearchHit> hits = scored_hits({{"b", 0.8}, {"a", 0.4}});
  // Equal scores have no spread to divide by, so each takes position 0.5: 0.8 * 1.25 = 1.0 and 0.4
  // * 1.25 = 0.5.
  const float equal[] = {3.0f, 3.0f};
  EXPECT_EQ(apply_scores(hits, equal, 2, 0.5), 2u);
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"b", "a"}));
  EXPECT_DOUBLE_EQ(hits[0].final_score, 1.0);
  EXPECT_DOUBLE_EQ(hits[1].final_score, 0.5);

  std::vector<SearchHit> single = scored_hits({{"a", 0.4}, {"b", 0.45}});
  const float one[] = {-7.0f};
  EXPECT_EQ(apply_scores(single, one, 1, 0.5), 1u);
  EXPECT_EQ(ids(single), (std::vector<std::string>{"a", "b"}));  // 0.5 now beats 0.45
}

TEST(Rerank, ScoreCountMismatchChangesNothing) {
  // The hits are out of order on purpose: equality afterwards shows that a mismatch skips the
  // sorting too.
  std::vector<SearchHit> hits = scored_hits({{"a", 0.1}, {"b", 0.9}});
  const std::vector<SearchHit> before = hits;
  const float scores[] = {0.3f};
  EXPECT_EQ(apply_scores(hits, scores, 2, 0.5), 0u);
  EXPECT_EQ(hits, before);
}

}  // namespace
}  // namespace quillmere::retrieval::rerank
