// Final scores, hit order, evidence grading, the relevance cut and the diversity selection.
#include <gtest/gtest.h>

#include <cmath>

#include "config/config.hpp"
#include "fixtures.hpp"
#include "retrieval/diversity.hpp"
#include "retrieval/evidence.hpp"
#include "retrieval/scoring.hpp"

namespace quillmere::retrieval {
namespace {

using domain::KnowledgeStage;
using testing::make_hit;
using testing::utc_ms;

// A fixed instant stands in for the clock: it is both the time handed to apply_final_scores and
// the default modification time in fused, so a hit's age is exactly what the test subtracts from
// it.
const int64_t kNow = utc_ms(2025, 3, 15, 12);
constexpr int64_t kDay = calendar::kMsPerDay;

// Switches off the stage weight and the time decay, which a default Config has on, so that a test
// sees one factor at a time. With both off, a hit of importance 1 and no name score keeps its rrf
// score unchanged.
config::Config plain_config() {
  config::Config config;
  config.prefer_opinion = false;
  config.time_decay_enabled = false;
  return config;
}

// The hit is taken by value and scored in place through a one-element span, so the caller's hit is
// left as it was and can be scored again under another configuration.
double scored(SearchHit hit, const config::Config& config) {
  apply_final_scores(std::span(&hit, 1), config, kNow);
  return hit.final_score;
}

// Importance 1 and stage Raw both multiply by exactly 1, so a test names only the factor it is
// about. The default mtime means age zero, which still gives 1.1 once the decay is enabled.
SearchHit fused(double rrf, int64_t importance = 1, KnowledgeStage stage = KnowledgeStage::Raw,
                int64_t mtime = kNow) {
  SearchHit hit = make_hit("c");
  hit.rrf_score = rrf;
  hit.importance = importance;
  hit.knowledge_stage = stage;
  hit.doc_mtime_ms = mtime;
  return hit;
}

// The factor grows by 0.0375 for each step above 1: importance 3 gives 1 + 2 * 0.0375 = 1.075 and
// 5 gives 1.15. Values outside the range take the nearest end, so -3 and 0 score like 1, and 9
// scores like 5.
TEST(FinalScores, ImportanceIsClampedToOneToFive) {
  const config::Config config = plain_config();
  for (int64_t importance : {-3, 0, 1})
    EXPECT_DOUBLE_EQ(scored(fused(0.1, importance), config), 0.1);
  EXPECT_DOUBLE_EQ(scored(fused(0.1, 3), config), 0.1 * 1.075);
  EXPECT_DOUBLE_EQ(scored(fused(0.1, 5), config), 0.1 * 1.15);
  EXPECT_DOUBLE_EQ(scored(fused(0.1, 9), config), 0.1 * 1.15);
}

// With the preference off even an Opinion hit is weighted 1. With it on, Opinion gets 1.2 and
// Digest 1.1, while Raw stays at 1, so the setting lifts the other two and lowers nothing.
TEST(FinalScores, StageWeightsOnlyWhenOpinionIsPreferred) {
  config::Config config = plain_config();
  EXPECT_DOUBLE_EQ(scored(fused(0.1, 1, KnowledgeStage::Opinion), config), 0.1);
  config.prefer_opinion = true;
  EXPECT_DOUBLE_EQ(scored(fused(0.1, 1, KnowledgeStage::Opinion), config), 0.1 * 1.2);
  EXPECT_DOUBLE_EQ(scored(fused(0.1, 1, KnowledgeStage::Digest), config), 0.1 * 1.1);
  EXPECT_DOUBLE_EQ(scored(fused(0.1, 1, KnowledgeStage::Raw), config), 0.1);
}

TEST(FinalScores, TimeDecayFollowsTheHalfLife) {
  config::Config config = plain_config();
  config.time_decay_enabled = true;
  config.time_decay_half_life = 180.0;
  EXPECT_DOUBLE_EQ(scored(fused(1.0, 1, KnowledgeStage::Raw, kNow - 180 * kDay), config),
                   0.9 + 0.2 / std::exp(1.0));
  // A modification time in the future counts as age zero; otherwise the exponent would turn
  // positive and lift the factor above 1.1.
  EXPECT_DOUBLE_EQ(scored(fused(1.0, 1, KnowledgeStage::Raw, kNow + kDay), config), 1.1);
  EXPECT_DOUBLE_EQ(scored(fused(1.0, 1, KnowledgeStage::Raw, kNow), config), 1.1);
  // A half-life of zero cannot be divided by, and the expected factor is then the full 1.1
  // whatever the age, here 9000 days.
  config.time_decay_half_life = 0.0;
  EXPECT_DOUBLE_EQ(scored(fused(1.0, 1, KnowledgeStage::Raw, kNow - 9000 * kDay), config), 1.1);
}

TEST(FinalScores, NameBonusIsAddedAfterTheProduct) {
  config::Config config;  // prefer opinion and time decay on
  // With an rrf score of 0 the whole product is 0 whatever the importance, stage and age, so what
  // remains is the name bonus alone: 0.03 * 0.8 = 0.024. A bonus multiplied into the product would
  // vanish here.
  SearchHit name_only = fused(0.0, 5, KnowledgeStage::Opinion, kNow - 50 * kDay);
  name_only.name_score = 0.8;
  EXPECT_DOUBLE_EQ(scored(name_only, config), 0.024);

  // All three factors are at their largest: 1.15 * 1.2 * 1.1 * 0.01 = 0.01518, and the capped
  // bonus brings it to 0.04518. Without the cap the bonus would be 0.051.
  SearchHit both = fused(0.01, 5, KnowledgeStage::Opinion, kNow);
  both.name_score = 1.7;  // clamped to 1
  EXPECT_DOUBLE_EQ(scored(both, config), 1.15 * 1.2 * 1.1 * 0.01 + 0.03);
}

TEST(HitOrder, ScoreDescendingThenChunkIdBytes) {
  auto hit = [](std::string id, double score) {
    SearchHit h = make_hit(std::move(id));
    h.final_score = score;
    return h;
  };
  // Three hits tie at 0.5 and arrive out of id order, so the tie-break has to do the work. "c_a"
  // is a prefix of "c_ab" and sorts before it, and "c_ab" comes before "c_b" because 'a' is less
  // than 'b'.
  std::vector<SearchHit> hits{hit("c_b", 0.5), hit("c_ab", 0.5), hit("z", 0.9), hit("c_a", 0.5),
                              hit("y", 0.1)};
  sort_hits(hits);
  std::vector<std::string> order;
  for (const auto& h : hits) order.push_back(h.chunk_id);
  EXPECT_EQ(order, (std::vector<std::string>{"z", "c_a", "c_ab", "c_b", "y"}));
  EXPECT_TRUE(hit_order(hit("c_a", 0.5), hit("c_ab", 0.5)));
  EXPECT_FALSE(hit_order(hit("c_ab", 0.5), hit("c_a", 0.5)));
  // A NaN score compares equal to any score: the ids decide.
  EXPECT_TRUE(hit_order(hit("b", NAN), hit("c", 0.1)));
  EXPECT_FALSE(hit_order(hit("c", 0.1), hit("b", NAN)));
}

// One hit as the evidence rules see it. The tables fill it by position, distance first and bm25
// second, where {} stands for an absent score. The default SomeWords lets the strong limits apply,
// and the shared default document matters to the rule that looks for several hits in one document.
struct Recall {
  std::optional<float> distance = std::nullopt;
  std::optional<float> bm25 = std::nullopt;
  std::string doc = "d1";
  double name = 0.0;
  ContentMatch content = ContentMatch::SomeWords;
};

std::vector<SearchHit> recalled(std::initializer_list<Recall> items) {
  std::vector<SearchHit> hits;
  for (const Recall& r : items) {
    // Ids come from the position in the list, c0, c1 and so on, which is how the tests on the
    // relevance cut tell the survivors apart.
    SearchHit h = make_hit("c" + std::to_string(hits.size()), r.doc);
    h.vector_distance = r.distance;
    h.bm25_score = r.bm25;
    h.name_score = r.name;
    h.content_match = r.content;
    hits.push_back(h);
  }
  return hits;
}

// Each limit is tried at its value and just beyond it, which pins the comparisons as inclusive:
// distance 0.71 is Found and 0.7101 is not, bm25 50 is Found and 49.99 is not.
TEST(Evidence, GradesOnBothSidesOfEveryThreshold) {
  using enum EvidenceStatus;
  const EvidenceThresholds thresholds;  // 0.71 / 0.9 / 50 / 25.5
  // Halfway between the strong and the weak distance limit, about 0.805. A closest hit up to this
  // point is weak evidence when the hits share a document, and no evidence when they are spread
  // over distinct ones.
  const float midpoint = (0.71f + 0.9f) * 0.5f;
  // The next representable float above the midpoint, the smallest step that must already fail the
  // rule.
  const float past_midpoint = std::nextafter(midpoint, 1.0f);
  struct Case {
    const char* what;
    std::vector<SearchHit> hits;
    EvidenceStatus status;
  };
  // A lone hit at 0.7101 is below the midpoint and still no evidence, so the same-document rule
  // needs more than one hit. The weak pair needs a distance up to 0.9 and a bm25 of at least 25.5,
  // which may come from different hits and documents. A NaN neither satisfies a rule nor hides a
  // good hit after it.
  const Case cases[] = {
      {"no hits", {}, NoEvidence},
      {"strong distance", recalled({{0.71f}}), Found},
      {"just above strong", recalled({{0.7101f}}), NoEvidence},
      {"strong bm25", recalled({{{}, 50.0f}}), Found},
      {"bm25 between the limits alone", recalled({{{}, 49.99f}}), NoEvidence},
      {"name score", recalled({{{}, {}, "d1", 0.6}}), Found},
      {"name score below", recalled({{{}, {}, "d1", 0.59}}), NoEvidence},
      {"midpoint, one document", recalled({{0.75f}, {{}, {}, "d1"}}), WeakEvidence},
      {"at the midpoint", recalled({{midpoint}, {0.95f}}), WeakEvidence},
      {"past the midpoint", recalled({{past_midpoint}, {0.95f}}), NoEvidence},
      {"midpoint, distinct documents", recalled({{0.75f, {}, "d1"}, {0.8f, {}, "d2"}}), NoEvidence},
      {"weak pair", recalled({{0.85f, {}, "d1"}, {{}, 30.0f, "d2"}}), WeakEvidence},
      {"weak pair at the limits", recalled({{0.9f, 25.5f}}), WeakEvidence},
      {"distance past weak", recalled({{0.9001f, 30.0f}}), NoEvidence},
      {"bm25 below weak", recalled({{0.85f, 25.4f}}), NoEvidence},
      {"keyword only, one document", recalled({{{}, 40.0f}, {{}, 45.0f}}), NoEvidence},
      {"NaN distance is skipped", recalled({{NAN}, {0.5f, {}, "d2"}}), Found},
      {"only NaN", recalled({{NAN, NAN}, {NAN}}), NoEvidence},
  };
  for (const auto& c : cases) EXPECT_EQ(assess_evidence(c.hits, thresholds), c.status) << c.what;
}

TEST(Evidence, RestsOnTheQuestionsContentWords) {
  using enum EvidenceStatus;
  using enum ContentMatch;
  const EvidenceThresholds thresholds;  // 0.71 / 0.9 / 50 / 25.5
  struct Case {
    const char* what;
    std::vector<SearchHit> hits;
    EvidenceStatus status;
  };
  // A hit that shares no content word with the question cannot reach Found by distance or bm25,
  // nor form the weak pair, however good its numbers. The same-document rule and a name score of
  // 0.6 still count for it. In the other direction, a hit with every content word is weak evidence
  // even without any score.
  const Case cases[] = {
      {"strong distance on function words", recalled({{0.2f, {}, "d1", 0.0, NoWords}}), NoEvidence},
      {"strong bm25 on function words", recalled({{{}, 133.7f, "d1", 0.0, NoWords}}), NoEvidence},
      {"function words, one document", recalled({{0.75f, 90.0f, "d1", 0.0, NoWords}, {{}, {}}}),
       WeakEvidence},
      {"weak pair on function words", recalled({{0.85f, 30.0f, "d1", 0.0, NoWords}}), NoEvidence},
      {"strong distance on some words", recalled({{0.2f, {}, "d1", 0.0, SomeWords}}), Found},
      {"strong bm25 on some words", recalled({{{}, 50.0f, "d1", 0.0, SomeWords}}), Found},
      {"every word, low bm25", recalled({{{}, 1.5f, "d1", 0.0, AllWords}}), WeakEvidence},
      {"every word, no score", recalled({{{}, {}, "d1", 0.0, AllWords}}), WeakEvidence},
      {"every word, strong bm25", recalled({{{}, 50.0f, "d1", 0.0, AllWords}}), Found},
      {"name match on function words", recalled({{{}, {}, "d1", 0.6, NoWords}}), Found},
  };
  for (const auto& c : cases) EXPECT_EQ(assess_evidence(c.hits, thresholds), c.status) << c.what;

  // Only c0 is cut: its bm25 of 90 does not count without a content word. c1 stays for having
  // every word despite a bm25 of 1, c2 because its distance is enough even with NoWords, and c3
  // because it sits exactly on the weak bm25 limit.
  std::vector<SearchHit> hits = recalled({{{}, 90.0f, "d", 0.0, NoWords},
                                          {{}, 1.0f, "d", 0.0, AllWords},
                                          {0.5f, {}, "d", 0.0, NoWords},
                                          {{}, 25.5f, "d", 0.0, SomeWords}});
  // The return value is the number of hits removed, and the vector itself is shortened.
  EXPECT_EQ(cut_irrelevant(hits, thresholds), 1u);
  EXPECT_EQ(hits.front().chunk_id, "c1");
}

// Comparisons with NaN are false, so a NaN limit switches its rule off instead of letting
// everything through. The midpoint is computed from the strong limit and becomes NaN with it, so
// two close hits in one document give nothing. The weak pair uses only the other limits and still
// holds for 0.1 and 30.
TEST(Evidence, NanThresholdFailsItsRule) {
  EvidenceThresholds thresholds;
  thresholds.vector_strong_max = NAN;
  EXPECT_EQ(assess_evidence(recalled({{0.1f}, {0.2f}}), thresholds), EvidenceStatus::NoEvidence);
  EXPECT_EQ(assess_evidence(recalled({{0.1f, 30.0f}}), thresholds), EvidenceStatus::WeakEvidence);
}

// The written form must survive a round trip through the parser, whereas the debug name is for
// output only: parsing "Found" yields no value.
TEST(Evidence, StatusSpellings) {
  for (auto [status, written, name] :
       {std::tuple{EvidenceStatus::Found, "found", "Found"},
        std::tuple{EvidenceStatus::WeakEvidence, "weak_evidence", "WeakEvidence"},
        std::tuple{EvidenceStatus::NoEvidence, "no_evidence", "NoEvidence"}}) {
    EXPECT_EQ(to_string(status), written);
    EXPECT_EQ(parse_evidence_status(written), status);
    EXPECT_EQ(debug_name(status), name);
  }
  EXPECT_EQ(parse_evidence_status("Found"), std::nullopt);
}

TEST(Evidence, ThresholdsComeFromTheConfiguration) {
  // Four different values, so that two fields swapped in from_config would show up in the
  // comparison.
  config::Config config;
  config.evidence_vector_strong_max = 0.1f;
  config.evidence_vector_weak_max = 0.2f;
  config.evidence_bm25_strong_min = 9.0f;
  config.evidence_bm25_weak_min = 3.0f;
  const EvidenceThresholds t = EvidenceThresholds::from_config(config);
  EXPECT_EQ(std::tie(t.vector_strong_max, t.vector_weak_max, t.bm25_strong_min, t.bm25_weak_min),
            std::make_tuple(0.1f, 0.2f, 9.0f, 3.0f));
}

// One sign is enough to stay: c0 has the name score, c1 sits on the distance limit and c3 on the
// bm25 limit. The four removed are 0.91, 25.4, the hit without scores and the one with only NaN.
TEST(RelevanceCut, KeepsNameDistanceOrKeywordEvidenceInOrder) {
  std::vector<SearchHit> hits =
      recalled({{{}, {}, "d", 0.6}, {0.9f}, {0.91f}, {{}, 25.5f}, {{}, 25.4f}, {}, {NAN, NAN}});
  EXPECT_EQ(cut_irrelevant(hits, EvidenceThresholds{}), 4u);
  std::vector<std::string> kept;
  for (const auto& h : hits) kept.push_back(h.chunk_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"c0", "c1", "c3"}));
}

TEST(Diversity, CapsPerDocumentAndInAll) {
  struct Case {
    std::string docs;  // one letter per hit
    size_t max_per_doc, limit;
    std::string selected;
    size_t dropped;
  };
  // The dropped count covers hits refused by the per-document cap before the selection is full,
  // not those never reached. "ABCDE" with limit 3 therefore reports 0 although D and E are left
  // out, and "AAABC" reports 1, for the third A. A limit of 0 stops at once with nothing dropped,
  // while a cap of 0 refuses all three hits of "AAB".
  const Case cases[] = {
      {"AAAB", 2, 6, "AAB", 1}, {"ABCDE", 2, 3, "ABC", 0}, {"AAABC", 2, 3, "AAB", 1},
      {"AAB", 2, 0, "", 0},     {"AAB", 0, 6, "", 3},      {"", 2, 6, "", 0},
  };
  for (const auto& c : cases) {
    std::vector<SearchHit> hits;
    // The braces make a one-character string from the letter, which serves as the document id.
    for (char doc : c.docs) hits.push_back(make_hit("c" + std::to_string(hits.size()), {doc}));
    DiverseSelection selection = select_diverse(hits, c.max_per_doc, c.limit);
    std::string selected;
    for (const auto& h : selection.hits) selected += h.doc_id;
    EXPECT_EQ(selected, c.selected) << c.docs;
    EXPECT_EQ(selection.dropped, c.dropped) << c.docs;
  }
}

}  // namespace
}  // namespace quillmere::retrieval
