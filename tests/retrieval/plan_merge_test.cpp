// The request's options merged into the plan, the keyword recall query, and the arithmetic
// of neighbour expansion.
#include <gtest/gtest.h>

#include <cmath>

#include "config/config.hpp"
#include "fixtures.hpp"
#include "retrieval/expand.hpp"
#include "retrieval/plan_merge.hpp"
#include "retrieval/planner/planner.hpp"

namespace quillmere::retrieval {
namespace {

using Strings = std::vector<std::string>;
using testing::utc_ms;

const int64_t kNow = utc_ms(2025, 3, 15, 12);

// The plan starts with tag "notes" and exact terms 2024, API and notes. Request values are
// trimmed, blank ones dropped and repeats skipped, so " notes " adds nothing and "Work" joins once
// with its case kept.
TEST(PlanMerge, RequestOptionsJoinThePlan) {
  RetrievalPlan plan = planner::plan("#notes 2024年的 API", domain::Collection::All, kNow);
  RetrievalRequest request;
  request.tags = {" notes ", "", "  ", "Work", "Work"};
  request.require = {"API", " 向量 "};
  request.scope = {"notes/"};
  // Copied first because the merge changes the plan in place; a request without a range must leave
  // the planned one alone.
  const auto planned_range = plan.time_range;
  merge_request_into_plan(request, plan);
  EXPECT_EQ(plan.tags, (Strings{"notes", "Work"}));
  EXPECT_EQ(plan.exact_terms, (Strings{"2024", "API", "notes", "向量"}));  // appended unsorted
  EXPECT_EQ(plan.scope, (Strings{"notes/"}));
  EXPECT_EQ(plan.time_range, planned_range);

  // A range in the request replaces the one read from the question.
  request.time_range = TimeRange{1, 2};
  merge_request_into_plan(request, plan);
  EXPECT_EQ(plan.time_range, (TimeRange{1, 2}));
}

TEST(PlanMerge, KeywordQueryRequiresExactTermsBySettingOrRequest) {
  config::Config config;
  RetrievalPlan plan;
  RetrievalRequest request;
  // With no exact terms the question passes through as it is, outer blanks included.
  KeywordQuery plain = keyword_query(" q ", plan, request, config);
  EXPECT_EQ(plain.text, " q ");
  EXPECT_TRUE(plain.required_terms.empty());
  EXPECT_EQ(plain.title_boost, 2.0f);
  EXPECT_EQ(plain.heading_boost, 1.5f);

  plan.exact_terms = {"alpha", "beta"};
  EXPECT_EQ(keyword_query("q", plan, request, config).text, "q alpha beta");
  EXPECT_EQ(keyword_query("q", plan, request, config).required_terms, plan.exact_terms);
  config.bm25_require_exact_terms = false;
  EXPECT_TRUE(keyword_query("q", plan, request, config).required_terms.empty());
  // A non-empty require list overrides the disabled setting, and then all of the plan's exact
  // terms are required, alpha too, not just the requested beta.
  request.require = {"beta"};
  EXPECT_EQ(keyword_query("q", plan, request, config).required_terms, plan.exact_terms);
}

TEST(Expansion, CosineSimilarity) {
  const float a[] = {1, 0}, b[] = {0, 2}, c[] = {3, 0}, zero[] = {0, 0}, longer[] = {1, 0, 0};
  EXPECT_FLOAT_EQ(expand::cosine_similarity(a, c), 1.0f);
  EXPECT_FLOAT_EQ(expand::cosine_similarity(a, b), 0.0f);
  EXPECT_EQ(expand::cosine_similarity(a, zero), 0.0f);
  EXPECT_EQ(expand::cosine_similarity(a, longer), 0.0f);
  EXPECT_EQ(expand::cosine_similarity({}, {}), 0.0f);
  // 1e-4 squared is 1e-8, so this vector counts as zero although it points the same way as a.
  const float tiny[] = {1e-4f, 0};  // squared norm below 2^-23
  EXPECT_EQ(expand::cosine_similarity(a, tiny), 0.0f);
}

TEST(Expansion, NeighbourScoreAndCodeBlocks) {
  const float relevance = expand::parent_relevance(0.3f);
  EXPECT_FLOAT_EQ(relevance, 0.7f);
  // The threshold is 0.8 * 0.7 = 0.56. The sums noted here fit 0.6 - 0.1 * (1 - 0.9) = 0.59 and
  // 0.6 - 0.1 * (1 - 0.5) = 0.55.
  EXPECT_TRUE(expand::passes_expansion_score(0.6f, 0.9f, 0.1f, 0.8f, relevance));   // 0.59 > 0.56
  EXPECT_FALSE(expand::passes_expansion_score(0.6f, 0.5f, 0.1f, 0.8f, relevance));  // 0.55
  EXPECT_EQ(expand::parent_relevance(1.0f), 0.0f);
  EXPECT_EQ(expand::parent_relevance(1.5f), 0.0f);
  EXPECT_EQ(expand::parent_relevance(NAN), 0.0f);

  EXPECT_TRUE(expand::ends_inside_code_block("text\n```python\nx = 1"));
  EXPECT_FALSE(expand::ends_inside_code_block("```a``` b"));
  // Six backticks are an opening and a closing fence; four are one fence and a spare backtick,
  // which leaves the block open.
  EXPECT_FALSE(expand::ends_inside_code_block("``````"));
  EXPECT_TRUE(expand::ends_inside_code_block("````"));
  EXPECT_FALSE(expand::ends_inside_code_block("no fences"));
}

}  // namespace
}  // namespace quillmere::retrieval
