// The reranking step: scoring on a worker thread, its failures, and the process-wide
// cross-encoder inside a whole pass.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "retrieval/rerank.hpp"
#include "retrieval/retrieve.hpp"
#include "vault.hpp"

namespace quillmere::retrieval::pass_test {
namespace {

// Provider whose answer is a function given by the test. It also records the calling thread and
// the query; those fields are mutable because rerank is const. They have no lock, so read them
// only after rerank_with has returned.
class ScriptedReranker final : public providers::rerank::RerankProvider {
 public:
  using Script = std::function<Result<std::vector<float>>(const std::vector<std::string>&)>;
  explicit ScriptedReranker(Script script) : script_(std::move(script)) {}

  std::string_view model_name() const override { return "scripted"; }
  Result<std::vector<float>> rerank(std::string_view query,
                                    const std::vector<std::string>& passages) const override {
    thread_ = std::this_thread::get_id();
    query_ = std::string(query);
    return script_(passages);
  }

  mutable std::thread::id thread_;
  mutable std::string query_;

 private:
  Script script_;
};

// Equal final scores, so any change of order comes from reranking alone.
std::vector<SearchHit> three_hits() {
  std::vector<SearchHit> hits(3);
  for (int i = 0; i < 3; ++i) {
    hits[i].chunk_id = "c" + std::to_string(i);
    hits[i].chunk_text = "text " + std::to_string(i);
    hits[i].final_score = 1.0;
  }
  return hits;
}

TEST(RerankStep, ScoresComeFromAWorkerThreadAndReorderTheHits) {
  // The limit of 2 keeps the third text from the provider. The scores 0.1 and 0.9 take positions 0
  // and 1, so with weight 0.5 c0 stays at 1.0 and c1 rises to 1.5. c2 ties with c0 and stays
  // behind it.
  ScriptedReranker reranker([](const std::vector<std::string>& passages) {
    EXPECT_EQ(passages, (std::vector<std::string>{"text 0", "text 1"}));
    return Result<std::vector<float>>(std::vector<float>{0.1f, 0.9f});
  });
  std::vector<SearchHit> hits = three_hits();
  auto reranked = rerank::rerank_with(reranker, "question", hits, 2, 0.5);
  ASSERT_TRUE(reranked);
  EXPECT_EQ(*reranked, 2u);
  EXPECT_NE(reranker.thread_, std::this_thread::get_id());
  EXPECT_EQ(reranker.query_, "question");
  EXPECT_EQ(ids_of(hits), (std::vector<std::string>{"c1", "c0", "c2"}));
  EXPECT_DOUBLE_EQ(hits[0].final_score, 1.5);
}

TEST(RerankStep, FailuresAndMismatchedCounts) {
  std::vector<SearchHit> hits = three_hits();
  // An error returned by the provider reaches the caller unchanged.
  ScriptedReranker failing([](const std::vector<std::string>&) -> Result<std::vector<float>> {
    return fail(Error::provider("rerank failed: no session"));
  });
  auto error = rerank::rerank_with(failing, "q", hits, 20, 0.5);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), Error::provider("rerank failed: no session"));

  // An exception on the worker must not escape its thread, which would end the process; it comes
  // back as a provider error that carries the exception's text.
  ScriptedReranker throwing([](const std::vector<std::string>&) -> Result<std::vector<float>> {
    throw std::runtime_error("boom");
  });
  auto crashed = rerank::rerank_with(throwing, "q", hits, 20, 0.5);
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error(), Error::provider("重排任务失败: boom"));

  // Two scores for three passages can't be matched to hits, so the step succeeds with a count of 0
  // and leaves the hits untouched.
  ScriptedReranker short_by_one([](const std::vector<std::string>& passages) {
    return Result<std::vector<float>>(std::vector<float>(passages.size() - 1, 1.0f));
  });
  auto skipped = rerank::rerank_with(short_by_one, "q", hits, 20, 0.5);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, 0u);
  EXPECT_EQ(hits, three_hits());

  // With no passages the script would compute 0 - 1, which wraps to a huge size and makes the
  // vector throw. The expected 0 therefore needs the step to finish without calling the provider.
  std::vector<SearchHit> none;
  EXPECT_EQ(*rerank::rerank_with(short_by_one, "q", none, 20, 0.5), 0u);
}

using RerankPass = VaultTest;

// The settings are changed on the live fixture: the second pass must see the switch turned off
// without a new vault. The count is 4 because of the candidate limit, and the returned candidates
// must be in falling score order.
TEST_F(RerankPass, TheSharedCrossEncoderRescoresTheBestHits) {
  kb_.config().rerank_enabled = true;
  kb_.config().rerank_candidates = 4;
  RetrievalOutcome outcome = ok(kb_.retrieve("番茄浇水"));
  EXPECT_EQ(outcome.counters.reranked_count, 4u);
  EXPECT_EQ(outcome.evidence, EvidenceStatus::Found);
  ASSERT_FALSE(outcome.candidates.empty());
  for (size_t i = 1; i < outcome.candidates.size(); ++i)
    EXPECT_GE(outcome.candidates[i - 1].final_score, outcome.candidates[i].final_score);

  kb_.config().rerank_enabled = false;
  EXPECT_EQ(ok(kb_.retrieve("番茄浇水")).counters.reranked_count, 0u);
}

}  // namespace
}  // namespace quillmere::retrieval::pass_test
