/*
 * Checks the two decisions around the second, keyword-only pass: whether it may run after a first
 * pass, and which of the two outcomes is returned. The functions work on plain request, outcome
 * and config values, so no search is run.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fixtures.hpp"
#include "retrieval/keyword_retry.hpp"

namespace quillmere::retrieval {
namespace {

TEST(KeywordRetryGate, RunsOnlyAfterAnUnrestrictedPassWithoutEvidence) {
  const config::Config defaults;
  const RetrievalOutcome empty;  // no evidence, plain plan
  const RetrievalRequest request;
  EXPECT_TRUE(keyword_retry_allowed(empty, request, defaults));

  // Every case starts from the defaults that were just shown to allow a retry and changes one
  // field, so that field alone must block it.
  struct Case {
    const char* what;
    RetrievalOutcome outcome = RetrievalOutcome{};
    RetrievalRequest request = RetrievalRequest{};
    config::Config config = config::Config{};
  };
  // The size has to match the indexes used below. An entry left untouched would allow the retry
  // and fail the check.
  std::vector<Case> blocked(7);
  blocked[0].what = "weak evidence";
  blocked[0].outcome.evidence = EvidenceStatus::WeakEvidence;
  blocked[1].what = "retry not allowed";
  blocked[1].request.allow_retry = false;
  blocked[2].what = "auto retry off";
  blocked[2].config.auto_retry_enabled = false;
  blocked[3].what = "keyword mode";
  blocked[3].request.mode = domain::RetrievalMode::Keyword;
  blocked[4].what = "date range";
  blocked[4].outcome.plan.time_range = TimeRange{0, 1};
  blocked[5].what = "opinion only";
  blocked[5].outcome.plan.stage_mode = StageMode::OpinionOnly;
  blocked[6].what = "tags";
  blocked[6].outcome.plan.tags = {"x"};
  for (const Case& c : blocked)
    EXPECT_FALSE(keyword_retry_allowed(c.outcome, c.request, c.config)) << c.what;

  // Semantic mode does not block the retry; only a first pass that was already in keyword mode
  // does.
  RetrievalRequest semantic;
  semantic.mode = domain::RetrievalMode::Semantic;
  EXPECT_TRUE(keyword_retry_allowed(empty, semantic, defaults));
}

TEST(KeywordRetryGate, SecondPassRequestAndChosenOutcome) {
  RetrievalRequest request;
  request.limit = 3;
  request.tags = {"t"};
  // The copy keeps limit and tags. Turning allow_retry off stops the second pass from starting a
  // third.
  RetrievalRequest retry = keyword_retry_request(request);
  EXPECT_FALSE(retry.allow_retry);
  EXPECT_EQ(retry.mode, domain::RetrievalMode::Keyword);
  EXPECT_EQ(retry.limit, 3u);
  EXPECT_EQ(retry.tags, request.tags);

  RetrievalOutcome first;
  first.plan.query = "asked";
  RetrievalOutcome second;
  second.plan.query = "retry terms";
  second.counters.bm25_count = 4;

  // The second pass found no evidence either, so the first outcome comes back as it was, with its
  // own counters.
  RetrievalOutcome kept = choose_retry_outcome(first, second, "retry terms");
  EXPECT_EQ(kept.plan.query, "asked");
  EXPECT_EQ(kept.retried_query, std::nullopt);
  EXPECT_EQ(kept.counters.bm25_count, 0u);

  // Now the second outcome wins with its counters and evidence. Its plan gets the asked query
  // back, and the retry terms are recorded in retried_query.
  second.evidence = EvidenceStatus::WeakEvidence;
  RetrievalOutcome taken = choose_retry_outcome(first, second, "retry terms");
  EXPECT_EQ(taken.plan.query, "asked");
  EXPECT_EQ(taken.retried_query, "retry terms");
  EXPECT_EQ(taken.counters.bm25_count, 4u);
  EXPECT_EQ(taken.evidence, EvidenceStatus::WeakEvidence);
}

}  // namespace
}  // namespace quillmere::retrieval
