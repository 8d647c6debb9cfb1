// The search tuning measured when the approximate index is built.
#include "storage/vectors/ann_tuning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "storage/vectors/ann_index.hpp"
#include "storage/vectors/distance.hpp"
#include "storage/vectors/matrix.hpp"
#include "storage/vectors/top_k.hpp"

namespace quillmere::storage::vectors::detail {
namespace {

// With 200 centres, 20,000 rows put 100 around each, more than the 40 hits asked for.
constexpr size_t kDim = 16, kRows = 20000, kHits = 40;

// Rows around 200 centres, as embeddings of notes on a few hundred topics.
struct Clustered {
  std::vector<std::vector<float>> centres;
  VectorMatrix matrix{kDim};

  // The fixed seed makes the same rows on every run, so the recall limits below are checked
  // against unchanging data.
  Clustered() {
    std::mt19937 random(21);
    std::normal_distribution<float> value;
    centres.resize(200, std::vector<float>(kDim));
    for (auto& centre : centres) {
      for (float& x : centre) x = value(random);
    }
    std::vector<float> row(kDim);
    for (size_t i = 0; i < kRows; ++i) {
      const auto& centre = centres[i % centres.size()];
      for (size_t d = 0; d < kDim; ++d) row[d] = centre[d] + 0.8f * value(random);
      matrix.append(static_cast<int64_t>(i + 1), "c" + std::to_string(i), row);
    }
  }
};

// Recall of the tuned search on questions it was not tuned on: points near the topics.
double recall_on_fresh_questions(const AnnIndex& index, const Clustered& data) {
  std::mt19937 random(77);
  std::normal_distribution<float> value;
  double found = 0;
  constexpr size_t kQuestions = 100;
  for (size_t q = 0; q < kQuestions; ++q) {
    // As 7 and 200 share no factor, the 100 questions start from 100 different centres: 0, 7, 14
    // and so on, wrapping at 200.
    std::vector<float> question(data.centres[(q * 7) % data.centres.size()]);
    for (float& x : question) x += 0.9f * value(random);
    TopK exact(kHits);
    data.matrix.scan(question.data(), 0, static_cast<uint32_t>(data.matrix.slots()), exact);
    std::vector<uint32_t> truth;
    for (const Scored& s : exact.take_sorted()) truth.push_back(s.slot);
    TopK approximate(kHits);
    const auto candidates =
        index.candidates(question.data(), index.candidate_count(kHits), {}).value();
    for (int64_t id : candidates) {
      // The index answers with row ids while the truth holds slots, so each id is mapped back
      // before the two are compared.
      const uint32_t slot = *data.matrix.slot_of(id);
      approximate.push({data.matrix.distance(question.data(), slot), slot});
    }
    for (const Scored& s : approximate.take_sorted()) found += std::ranges::count(truth, s.slot);
  }
  // The share of 100 × 40 = 4,000 true hits that were found; 3,600 of them give 0.9.
  return found / (kQuestions * kHits);
}

TEST(AnnTuning, ChoosesFewerListsThatStillReachTheTarget) {
  const Clustered data;
  AnnBuildOptions build;
  build.threads = 2;
  auto index = AnnIndex::build(data.matrix, build);
  ASSERT_TRUE(index.has_value()) << index.error().message();
  AnnTuningOptions options;
  options.threads = 2;
  options.queries = 100;

  const AnnTuningResult tuned = tune_search(*index, data.matrix, options);
  EXPECT_TRUE(tuned.reached);
  EXPECT_EQ(tuned.queries, 100u);
  EXPECT_GE(tuned.recall, 0.95);
  EXPECT_GE(tuned.tuning.probes, 1u);
  // Probing half the lists or more would also reach the target, but would show little gain from
  // tuning.
  EXPECT_LT(tuned.tuning.probes, index->lists() / 2);
  // The tuning has to be set before the fresh questions are asked, as they pass no probe count of
  // their own.
  index->set_tuning(tuned.tuning);
  EXPECT_EQ(index->default_probes(), tuned.tuning.probes);
  // The bar is lower than the 0.95 above because these questions took no part in the tuning.
  EXPECT_GE(recall_on_fresh_questions(*index, data), 0.9);

  // Unreachable: the best found is kept and said to fall short; a target of nothing takes the
  // least work.
  options.recall_target = 1.01;
  // Recall is a share and cannot pass 1, so 1.01 fails for every setting and the search ends up
  // probing all lists.
  const AnnTuningResult best = tune_search(*index, data.matrix, options);
  EXPECT_FALSE(best.reached);
  EXPECT_EQ(best.tuning.probes, index->lists());
  EXPECT_GE(best.recall, tuned.recall);
  options.recall_target = 0;
  // Any recall meets a target of 0, so one probe is enough.
  EXPECT_EQ(tune_search(*index, data.matrix, options).tuning,
            (AnnSearchTuning{.probes = 1, .candidates_per_hit = 4}));
}

}  // namespace
}  // namespace quillmere::storage::vectors::detail
