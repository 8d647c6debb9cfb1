// The plan line, the query terms and the keyword retry query. Chinese word boundaries come
// from the dictionary segmenter; these cases keep to text whose words are set apart by blanks
// or punctuation, which every segmentation cuts alike.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "retrieval/planner/plan.hpp"
#include "retrieval/query_terms.hpp"

namespace quillmere::retrieval {
namespace {

using testing::utc_ms;

TEST(PlanLine, RendersViewIntentStageRangeAndTerms) {
  RetrievalPlan plan;
  EXPECT_EQ(plan.explain(), "视图=全部  模式=事实  stage=偏好观点");

  plan.view = domain::Collection::TimelineLib;
  plan.intent = QueryIntent::Comparison;
  plan.stage_mode = StageMode::OpinionOnly;
  plan.time_range = TimeRange{utc_ms(2024, 3, 1), utc_ms(2024, 4, 1) - 1};
  plan.exact_terms = {"API", "向量"};
  EXPECT_EQ(
      plan.explain(),
      "视图=时序记忆库  模式=对比  stage=仅观点  时间=2024-03-01~2024-03-31  \n精确词=API/向量");

  plan.time_range = TimeRange{std::numeric_limits<int64_t>::min(), utc_ms(2024, 12, 31)};
  plan.exact_terms.clear();
  plan.stage_mode = StageMode::Unweighted;
  EXPECT_EQ(plan.explain(), "视图=时序记忆库  模式=对比  stage=不加权  时间=~2024-12-31");
}

TEST(PlanLine, LabelsEveryViewAndIntent) {
  const std::pair<domain::Collection, std::string_view> views[] = {
      {domain::Collection::MyOpinionLib, "我的思想库"},
      {domain::Collection::MaterialLib, "素材参考库"},
      {domain::Collection::ArchiveLib, "归档历史库"}};
  for (auto [view, label] : views) EXPECT_EQ(collection_label(view), label);
  RetrievalPlan plan;
  plan.intent = QueryIntent::Opinion;
  EXPECT_NE(plan.explain().find("模式=观点"), std::string::npos);
}

TEST(QueryTerms, AsciiTokensWithDigitsThenWordsPerSegment) {
  struct Case {
    std::string question;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"bge-m3 和 bge-small", {"bge-m3", "bge", "m3", "bge", "small"}},
      {"Qdrant 1.9，qdrant/Rust: rust", {"qdrant", "1.9", "qdrant", "rust"}},
      {"--V2_ x", {"v2"}},  // the trimmed token and the equal word next to it merge
      {"(GPT4)|gpt4;Ab", {"gpt4", "ab"}},
      {"v2 xy v2", {"v2", "xy", "v2"}},  // repeats that are not adjacent stay
      {"Supercalifragilistic,Expialidocious", {"supercalifragilistic", "expialidocious"}},
      {"_1_ a", {}},
      {"ไม่, ก็", {"ไม่", "ก็"}},  // a word keeps the tone marks it ends with
      {"  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_query_terms(c.question), c.terms) << c.question;
}

TEST(KeywordRetry, DropsStopWordsShortWordsAndRepeats) {
  struct Case {
    std::string question;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"What is Rust's tokio?", "what is rust tokio"},
      {"索引 和 索引", "索引"},
      {"请问 一下 的", std::nullopt},
      {"rust tokio", std::nullopt},
      {"  RUST TOKIO ", std::nullopt},
      {"Rust, tokio", "rust tokio"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keyword_retry_query(c.question), c.query) << c.question;
}

TEST(KeywordRetry, StepYieldsAcceptedTermsAndEndsOnce) {
  std::string_view rest = "a  什么 Bc  x--y! ";
  EXPECT_EQ(keyword_terms_next(rest), "bc");
  EXPECT_EQ(keyword_terms_next(rest), "x--y");
  EXPECT_EQ(keyword_terms_next(rest), std::nullopt);
  EXPECT_EQ(keyword_terms_next(rest), std::nullopt);
}

}  // namespace
}  // namespace quillmere::retrieval
