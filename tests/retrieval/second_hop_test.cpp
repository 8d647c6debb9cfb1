// The second hop on scripted retrieval outcomes: when it runs, what it retrieves and how
// the merged candidates become the new evidence.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "retrieval/two_hop/follow_up_queries.hpp"
#include "retrieval/two_hop/second_hop.hpp"
#include "storage/sqlite/connect.hpp"
#include "support/scripted.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::chat_testing {
namespace {

using retrieval::two_hop::second_hop;

std::vector<std::string> chunk_ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const auto& h : hits) ids.push_back(h.chunk_id);
  return ids;
}

// Runs second_hop against scripted parts. Outcomes pushed onto retrieval are handed out in push
// order, one for each pass, so the first push answers the first pass and later ones the
// follow-ups; retrieval.calls records what each pass was asked.
class SecondHop : public ::testing::Test {
 protected:
  // A null embedder is a legal argument and stands for a setup without one. The pass is kept in a
  // named local so that it lives until second_hop has returned.
  Result<RetrievalOutcome> run(const providers::EmbeddingProvider* with_embedder) {
    const auto pass = retrieval.pass();
    return second_hop({pass, pool, config, with_embedder}, request, kQuery, embedding);
  }

  // The conjunction 以及 in the middle splits the question into two parts long enough to keep, which
  // gives the two follow-up queries the first test relies on.
  static constexpr std::string_view kQuery = "向量检索原理以及倒排索引结构";
  // Declared before pool, because members are initialised in this order and the pool opens a
  // database inside the directory. Destruction runs the other way, so the pool goes first.
  quillmere::testing::TempDir dir;
  storage::sqlite::DbPool pool = storage::sqlite::connect(dir / "rag.sqlite").value();
  config::Config config = config::Config::defaults();
  // The limit of 2 is smaller than the number of relevant merged candidates in the first test,
  // which makes the order of the merged list decide what gets in.
  retrieval::RetrievalRequest request = [] {
    retrieval::RetrievalRequest r;
    r.limit = 2;
    return r;
  }();
  std::vector<float> embedding{0.5f, 0.5f};
  ScriptedRetrieval retrieval;
  ScriptedEmbedder embedder;
};

TEST_F(SecondHop, WeakEvidenceMergesFollowUpCandidatesBehindTheFirstPass) {
  RetrievalOutcome first =
      outcome({hit("a", "d1", 0.85f), hit("b", "d2", std::nullopt, 10.0f), hit("e", "d5", 0.88f)},
              EvidenceStatus::WeakEvidence);
  // The counters are non-zero, so the final comparison can tell those carried over from the first
  // pass from those counted again after the merge.
  first.counters = {.vector_count = 9,
                    .bm25_count = 8,
                    .fused_count = 11,
                    .after_filter = 3,
                    .dropped_by_filter = 4,
                    .dropped_by_tags = 1,
                    .expanded_count = 2,
                    .reranked_count = 5};
  first.retried_query = "kw";
  // Computed with the production function rather than written out, so this test checks how the
  // queries are used and leaves their wording to the tests of follow_up_queries.
  const auto queries = retrieval::two_hop::follow_up_queries(kQuery, first, 2);
  ASSERT_EQ(queries.size(), 2u);
  retrieval.push(first);
  // The follow-ups find a better copy of "a", a strong new chunk and an irrelevant one.
  retrieval.push(outcome({hit("c", "d3", 0.1f), hit("a", "d1", 0.6f)}, EvidenceStatus::Found));
  retrieval.push(outcome({hit("d", "d4", 0.95f)}, EvidenceStatus::NoEvidence));

  auto result = run(&embedder);
  ASSERT_TRUE(result) << result.error().to_string();

  ASSERT_EQ(retrieval.calls.size(), 3u);
  // Both queries go to the embedder in a single call, not one call each.
  EXPECT_EQ(embedder.asked, std::vector<std::vector<std::string>>{queries});
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(retrieval.calls[i].query, queries[i - 1]);
    // The scripted embedder answers the first text with {1} and the second with {2}, so this
    // proves that each query travels with its own vector and not with the question's {0.5, 0.5}.
    EXPECT_EQ(retrieval.calls[i].embedding, std::vector<float>{static_cast<float>(i)});
    EXPECT_EQ(retrieval.calls[i].request.limit, request.limit);
    EXPECT_TRUE(retrieval.calls[i].request.allow_retry);
  }

  // First-pass candidates keep their places and new chunks are appended as the follow-ups found
  // them. "a" is not listed twice; it stays first and takes over the better distance of 0.6.
  EXPECT_EQ(chunk_ids(result->candidates), (std::vector<std::string>{"a", "b", "e", "c", "d"}));
  EXPECT_EQ(result->candidates[0].vector_distance, 0.6f);
  // The strong follow-up chunk comes after the first pass's, so limit 2 leaves it out.
  EXPECT_EQ(chunk_ids(result->hits), (std::vector<std::string>{"a", "e"}));
  EXPECT_EQ(result->evidence, EvidenceStatus::Found);
  ASSERT_EQ(result->context.sources.size(), 2u);
  EXPECT_EQ(result->context.sources[1].source_id, "S2");
  EXPECT_EQ(result->plan, first.plan);
  EXPECT_EQ(result->retried_query, "kw");
  // After the merge, after_filter is the merged count of 5, and the filter and expansion counters
  // go from 4 and 2 to 0. The relevance cut removes "b", with a bm25 of only 10, and "d", at
  // distance 0.95. "c" is lost to the limit and appears in no dropped counter. The remaining
  // values come from the first pass.
  const retrieval::RetrievalCounters expected{.vector_count = 9,
                                              .bm25_count = 8,
                                              .fused_count = 11,
                                              .after_filter = 5,
                                              .dropped_by_filter = 0,
                                              .dropped_by_relevance = 2,
                                              .dropped_by_tags = 1,
                                              .expanded_count = 0,
                                              .reranked_count = 5,
                                              .dropped_by_diversity = 0,
                                              .final_count = 2};
  EXPECT_EQ(result->counters, expected);
}

// Each case breaks one condition and must hand back the first pass's outcome as it was, after a
// single retrieval.
TEST_F(SecondHop, OnlyWeakEvidenceWithAnEmbedderAndTheSettingStartsIt) {
  struct Case {
    const char* name;
    EvidenceStatus evidence;
    bool enabled;
    bool with_embedder;
  };
  const Case cases[] = {
      {"found", EvidenceStatus::Found, true, true},
      {"no evidence", EvidenceStatus::NoEvidence, true, true},
      {"disabled", EvidenceStatus::WeakEvidence, false, true},
      {"no embedder", EvidenceStatus::WeakEvidence, true, false},
  };
  for (const auto& c : cases) {
    // The record of calls would otherwise grow from case to case and spoil the count of one.
    retrieval.calls.clear();
    config.two_hop_enabled = c.enabled;
    RetrievalOutcome first = outcome({hit("a", "d1", 0.85f), hit("b", "d1", 0.86f)}, c.evidence);
    // A rebuilt outcome would reset this counter to 0, so finding the 4 again shows that the
    // outcome was passed through.
    first.counters.expanded_count = 4;
    retrieval.push(first);
    auto result = run(c.with_embedder ? &embedder : nullptr);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(retrieval.calls.size(), 1u) << c.name;
    EXPECT_EQ(result->counters, first.counters) << c.name;
    EXPECT_EQ(result->context, first.context) << c.name;
  }
}

TEST_F(SecondHop, RetrievesOnlyTheQueriesThatGotAVector) {
  const RetrievalOutcome first = outcome({hit("a", "d1", 0.85f)}, EvidenceStatus::WeakEvidence);
  // Supplies one vector for the two queries. The query left without one is skipped, so there are
  // two passes in all: the first and one follow-up.
  ScriptedEmbedder one_vector(1);
  retrieval.push(first);
  retrieval.push(outcome({hit("c", "d3", 0.2f)}, EvidenceStatus::Found));
  ASSERT_TRUE(run(&one_vector));
  EXPECT_EQ(retrieval.calls.size(), 2u);

  // No vector at all: no follow-up pass, yet the outcome is rebuilt from the first
  // candidates, so the filter counters describe the merged list.
  retrieval.calls.clear();
  // Values that a rebuild must overwrite: dropped_by_filter goes from 6 to 0 and expanded_count
  // from 3 to 0, while after_filter becomes 1 for the single candidate.
  RetrievalOutcome filtered = first;
  filtered.counters.dropped_by_filter = 6;
  filtered.counters.expanded_count = 3;
  ScriptedEmbedder no_vectors(0);
  retrieval.push(filtered);
  auto result = run(&no_vectors);
  ASSERT_TRUE(result);
  EXPECT_EQ(retrieval.calls.size(), 1u);
  EXPECT_EQ(result->counters.dropped_by_filter, 0u);
  EXPECT_EQ(result->counters.after_filter, 1u);
  EXPECT_EQ(result->counters.expanded_count, 0u);
}

// The weak outcome of the first pass is not used as a fallback: an error from the embedder or from
// a follow-up pass becomes the result of the whole call, unchanged. The last case shows the same
// for an error in the first pass itself.
TEST_F(SecondHop, FailuresAfterTheFirstPassFailTheCall) {
  const RetrievalOutcome weak = outcome({hit("a", "d1", 0.85f)}, EvidenceStatus::WeakEvidence);
  ScriptedEmbedder broken(100, Error::provider("embedding failed: boom"));
  retrieval.push(weak);
  EXPECT_EQ(run(&broken).error(), Error::provider("embedding failed: boom"));

  retrieval.push(weak);
  retrieval.push(fail(Error::index("BM25 search failed: locked")));
  EXPECT_EQ(run(&embedder).error(), Error::index("BM25 search failed: locked"));

  retrieval.push(fail(Error::storage("disk I/O error")));
  EXPECT_EQ(run(&embedder).error(), Error::storage("disk I/O error"));
}

}  // namespace
}  // namespace quillmere::chat_testing
