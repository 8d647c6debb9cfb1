/*
 * Checks that says_insufficient recognises an answer admitting missing evidence by looking for
 * fixed Chinese and English phrases anywhere in it, ignoring letter case.
 */
#include "prompt/insufficient_evidence.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::prompt {
namespace {

TEST(SaysInsufficient, MatchesTheFixedPhrasesInAnyLetterCase) {
  struct Case {
    std::string_view answer;
    bool insufficient;
  };
  // Matching is literal apart from case: a doubled space or a typographic apostrophe defeats a
  // phrase, and 证据不足 is not on the list although it means the same.
  const Case cases[] = {
      {"知识库中没有足够依据。", true},
      {"没有足够的信息来判断", true},
      {"目前没有足够信息", true},
      {"无法确认 [1]", true},
      {"无法判断", true},
      {"没有找到相关内容", true},
      {"知识库中没有提到", true},
      {"The evidence is Insufficient.", true},
      {"NOT ENOUGH EVIDENCE here", true},
      {"I cannot confirm this", true},
      {"I CAN'T CONFIRM this", true},
      {"No Relevant notes", true},
      {"证据不足", false},
      {"I can’t confirm this", false},  // typographic apostrophe
      {"not  enough evidence", false},
      {"İNSUFFICIENT", false},  // dotted capital I lower-cases to i with a combining dot
      {"sufficient evidence [1]", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer));
    EXPECT_EQ(says_insufficient(c.answer), c.insufficient);
  }
}

}  // namespace
}  // namespace quillmere::prompt
