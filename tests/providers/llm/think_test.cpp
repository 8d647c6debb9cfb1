#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/llm/think.hpp"

namespace quillmere::providers::llm {
namespace {

TEST(StripThink, RemovesBlocksAndTrims) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"<think>reasoning\nmore</think>\n\nThe answer.", "The answer."},
      {"a<think>b</think>c<think>d</think>e", "ace"},
      {"<think class=\"x\">hidden</think >shown", "shown"},
      {"<think>x</thinking-ends-here>rest", "rest"},  // a tag that begins "</think" closes
      {"Look at <thinking about it", "Look at"},      // unclosed: dropped to the end
      {"before <think>x</think", "before"},           // closing tag without ">"
      {"done</think> now", "done</think> now"},       // closing tag alone stays
      {"<THINK>kept</THINK>", "<THINK>kept</THINK>"},
      {"\u3000 plain \n", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_think(c.input), c.expected) << c.input;
}

std::vector<std::string> visible_fragments(const std::vector<std::string>& deltas) {
  ThinkFilter filter;
  std::vector<std::string> fragments;
  for (const auto& delta : deltas) {
    std::string visible = filter.push(delta);
    if (!visible.empty()) fragments.push_back(visible);
  }
  return fragments;
}

TEST(ThinkFilter, SendsOnlyTextOutsideBlocksAcrossAnySplit) {
  struct Case {
    std::vector<std::string> deltas;
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      // Opening tag cut after "<th", closing tag after "</thi".
      {{"Hello <th", "ink>hidden</thi", "nk> world"}, {"Hello ", " world"}},
      {{"a <", "b"}, {"a ", "<b"}},  // "<" waits until it cannot begin a tag
      {{"x <"}, {"x "}},             // a final "<" is never sent as a fragment
      {{"<", "t", "h", "i", "n", "k", ">", "secret", "<", "/", "think", ">", "ok"}, {"ok"}},
      {{"<think>never closed ", "still inside"}, {}},
      {{"<think", " attr=1>hidden</think>", "after"}, {"after"}},  // ">" arrives inside
      {{"<thin", "g>"}, {"<thing>"}},             // held bytes go out once they cannot be a tag
      {{"<think>a</think", "b>tail"}, {"tail"}},  // closing tag completed by a later ">"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_fragments(c.deltas), c.fragments) << ::testing::PrintToString(c.deltas);
  }
}

TEST(ThinkFilter, KeepsLittleOfALongBlock) {
  ThinkFilter filter;
  EXPECT_EQ(filter.push("<think>"), "");
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(filter.push("reasoning reasoning </th"), "");
  EXPECT_TRUE(filter.in_think());
  EXPECT_EQ(filter.push("ink>done"), "done");
  EXPECT_FALSE(filter.in_think());
}

}  // namespace
}  // namespace quillmere::providers::llm
