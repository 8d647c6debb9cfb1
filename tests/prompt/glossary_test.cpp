/*
 * Checks that glossary_hint widens the search query and supplies a fixed hint when a question
 * holds a trigger term, and otherwise returns the question unchanged without a hint.
 */
#include "prompt/glossary.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::prompt {
namespace {

constexpr std::string_view kHint =
    "术语提示：用户说的“发分/分发”在本知识库中对应“推广/渠道”。如果原文里             "
    "同时出现多个“两个点/两种玩法”，请回答推广/分发那一处，不要回答选品。";

TEST(GlossaryHint, WidensQuestionsWithATriggerTerm) {
  struct Case {
    std::string_view question;
    std::string_view query;
  };
  // Expansion words already in the question are not appended again: the third question contains
  // 推广, so its query gains the other four words.
  const Case cases[] = {
      {"怎么做分发", "怎么做分发 推广 渠道 获客 SEO 社媒"},
      {"发分的思路", "发分的思路 推广 渠道 获客 SEO 社媒"},
      {"分发和推广怎么做", "分发和推广怎么做 渠道 获客 SEO 社媒"},
      {"分发 seo 社媒", "分发 seo 社媒 推广 渠道 获客 SEO"},  // SEO is matched case-sensitively
      {"发分推广渠道获客SEO社媒", "发分推广渠道获客SEO社媒"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.question));
    GlossaryHint result = glossary_hint(c.question);
    EXPECT_EQ(result.query, c.query);
    EXPECT_EQ(result.hint, kHint);
  }
}

// 推广 is an expansion word, not a trigger, and a trigger split by a space or line break does not
// match.
TEST(GlossaryHint, LeavesOtherQuestionsAlone) {
  for (std::string_view question : {"", "怎么做推广", "分 发", "发\n分"}) {
    GlossaryHint result = glossary_hint(question);
    EXPECT_EQ(result.query, question);
    EXPECT_EQ(result.hint, std::nullopt);
  }
}

}  // namespace
}  // namespace quillmere::prompt
