// The evidence limits read the recall values on their own absolute scales: the squared
// Euclidean distance of the vector table and the raw BM25 score of the index. Each limit is
// set just at and just past the value a real hit has.
#include <gtest/gtest.h>

#include <cmath>

#include "retrieval/retrieve.hpp"
#include "storage/sqlite/documents.hpp"
#include "vault.hpp"

namespace quillmere::retrieval::pass_test {
namespace {

// The target chunk holds some of the question's words, not all: partial matches are graded
// by these limits.
constexpr const char* kQuestion = "番茄浇水 阳台";

// Gives the neighbouring float towards zero, the smallest step a limit can move: 1.0f becomes
// about 0.99999994f. Used on the distance limits, which are maxima, to put a hit just outside.
float just_below(float value) {
  return std::nextafter(value, 0.0f);
}
// The same step upwards, for values below 1e9: 1.0f becomes about 1.0000001f. Used on the BM25
// limits, which are minima.
float just_above(float value) {
  return std::nextafter(value, 1e9f);
}

// Each test starts with all four limits closed, measures the target chunk's real distance or score
// with run(), then opens one limit at that value and moves it by a single float.
class EvidenceThresholdsTest : public VaultTest {
 protected:
  // This override replaces the base's SetUp(), so the base's has to be called by hand, before
  // chunks_of() looks up the note.
  void SetUp() override {
    VaultTest::SetUp();
    target_ = chunks_of("garden/tomatoes.md")[0];
    // Nothing is strong or weak unless a case says so.
    kb_.config().evidence_vector_strong_max = 0.0f;
    kb_.config().evidence_vector_weak_max = 0.0f;
    // The BM25 limits are minima, so a huge value closes them, where zero closes the distance
    // maxima.
    kb_.config().evidence_bm25_strong_min = 1e9f;
    kb_.config().evidence_bm25_weak_min = 1e9f;
  }

  // The retry is off because it recalls by keyword only and could bring back evidence that the
  // limit under test has just refused.
  RetrievalOutcome run(domain::RetrievalMode mode) {
    RetrievalRequest request;
    request.mode = mode;
    request.allow_retry = false;
    return ok(kb_.retrieve(kQuestion, request));
  }

  // The reference points into the caller's list. With a temporary outcome, the value must be
  // copied within the same statement, as the tests below do.
  const SearchHit& target_in(const std::vector<SearchHit>& hits) {
    for (const SearchHit& hit : hits)
      if (hit.chunk_id == target_) return hit;
    throw std::runtime_error("the target chunk was not recalled");
  }

  // Looks in hits, not candidates: candidates still hold the chunks that the relevance cut
  // removed.
  bool target_kept(const RetrievalOutcome& outcome) {
    for (const SearchHit& hit : outcome.hits)
      if (hit.chunk_id == target_) return true;
    return false;
  }

  std::string target_;
};

TEST_F(EvidenceThresholdsTest, DistancesAreSquaredEuclideanAndScoresRawBm25) {
  RetrievalOutcome outcome = run(domain::RetrievalMode::Hybrid);
  const SearchHit& hit = target_in(outcome.candidates);

  // Recomputes the distance from the question's embedding and the stored one, without a square
  // root. The tolerance allows for float rounding.
  const std::vector<float> query = kb_.embed(kQuestion);
  auto rows = storage::sqlite::chunks_by_ids(kb_.pool(), std::vector<std::string>{target_});
  ASSERT_TRUE(rows && rows->size() == 1 && (*rows)[0].embedding);
  const std::vector<float>& stored = *(*rows)[0].embedding;
  double squared = 0.0;
  for (size_t i = 0; i < query.size(); ++i)
    squared += (query[i] - stored[i]) * (query[i] - stored[i]);
  ASSERT_TRUE(hit.vector_distance);
  EXPECT_NEAR(*hit.vector_distance, squared, 1e-4);
  EXPECT_GT(*hit.vector_distance, 0.0f);

  // The title and heading boosts change the scores, so they have to equal those of the pass for
  // the comparison below to hold.
  auto searched = kb_.bm25().search(
      kQuestion, 40, {.required_terms = {}, .title_boost = 2.0f, .heading_boost = 1.5f});
  ASSERT_TRUE(searched && !searched->empty());
  ASSERT_TRUE(hit.bm25_score);
  for (const auto& keyword_hit : *searched)
    if (keyword_hit.chunk_id == target_) {
      EXPECT_FLOAT_EQ(*hit.bm25_score, keyword_hit.score);
    }
  EXPECT_GT(*hit.bm25_score, 1.0f);  // not squeezed into 0..1
}

TEST_F(EvidenceThresholdsTest, VectorLimitsHoldAtTheDistanceAndFailJustBelowIt) {
  const float distance =
      *target_in(run(domain::RetrievalMode::Semantic).candidates).vector_distance;

  // The weak limit is loosened first and then left alone, so only the strong limit differs between
  // the two runs. A distance equal to the limit still counts as within it.
  kb_.config().evidence_vector_weak_max = 2.0f;
  kb_.config().evidence_vector_strong_max = distance;
  EXPECT_EQ(run(domain::RetrievalMode::Semantic).evidence, EvidenceStatus::Found);
  kb_.config().evidence_vector_strong_max = just_below(distance);
  EXPECT_NE(run(domain::RetrievalMode::Semantic).evidence, EvidenceStatus::Found);

  // With the strong limit closed again, the weak one alone decides whether the target stays among
  // the hits.
  kb_.config().evidence_vector_strong_max = 0.0f;
  kb_.config().evidence_vector_weak_max = distance;
  EXPECT_TRUE(target_kept(run(domain::RetrievalMode::Semantic)));
  kb_.config().evidence_vector_weak_max = just_below(distance);
  EXPECT_FALSE(target_kept(run(domain::RetrievalMode::Semantic)));
}

TEST_F(EvidenceThresholdsTest, Bm25LimitsHoldAtTheScoreAndFailJustAboveIt) {
  const float score = *target_in(run(domain::RetrievalMode::Keyword).candidates).bm25_score;

  // The mirror image of the distance test: a minimum of zero opens the weak limit, and a score
  // equal to the strong limit still reaches it.
  kb_.config().evidence_bm25_weak_min = 0.0f;
  kb_.config().evidence_bm25_strong_min = score;
  EXPECT_EQ(run(domain::RetrievalMode::Keyword).evidence, EvidenceStatus::Found);
  kb_.config().evidence_bm25_strong_min = just_above(score);
  EXPECT_NE(run(domain::RetrievalMode::Keyword).evidence, EvidenceStatus::Found);

  kb_.config().evidence_bm25_strong_min = 1e9f;
  kb_.config().evidence_bm25_weak_min = score;
  EXPECT_TRUE(target_kept(run(domain::RetrievalMode::Keyword)));
  kb_.config().evidence_bm25_weak_min = just_above(score);
  EXPECT_FALSE(target_kept(run(domain::RetrievalMode::Keyword)));
}

// In hybrid mode a weak distance needs a weak score beside it. Raising the score limit by one
// float leaves the distance within its own limit, yet the grade falls to NoEvidence.
TEST_F(EvidenceThresholdsTest, AWeakDistanceWithAWeakScoreIsWeakEvidence) {
  // Copied, not bound by reference, since the outcome it comes from ends with this statement.
  const SearchHit hit = target_in(run(domain::RetrievalMode::Hybrid).candidates);
  kb_.config().evidence_vector_weak_max = *hit.vector_distance;
  kb_.config().evidence_bm25_weak_min = *hit.bm25_score;
  EXPECT_EQ(run(domain::RetrievalMode::Hybrid).evidence, EvidenceStatus::WeakEvidence);
  kb_.config().evidence_bm25_weak_min = just_above(*hit.bm25_score);
  EXPECT_EQ(run(domain::RetrievalMode::Hybrid).evidence, EvidenceStatus::NoEvidence);
}

}  // namespace
}  // namespace quillmere::retrieval::pass_test
