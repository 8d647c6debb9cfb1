// Alternative wordings offered when a search finds no evidence.
#include <gtest/gtest.h>

#include "mcp/engine_tools/search_tool.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

using Texts = std::vector<std::string>;

TEST(SearchAlternatives, WordsOfTheSegmenterAndTheQueryWithoutTags) {
  struct Case {
    const char* query;
    size_t tag_count;
    Texts expected;
  };
  const Case cases[] = {
      // five words: the first four, then the first two
      {"alpha beta gamma delta epsilon", 0, {"alpha beta gamma delta", "alpha beta"}},
      // only the first six words count; fewer than four are all joined
      {"alpha beta gamma", 0, {"alpha beta"}},
      // two words: both candidates are the query itself
      {"alpha beta", 0, {}},
      // the same two words, spelt differently from the query: one remains
      {"alpha, beta", 0, {"alpha beta"}},
      {"x alpha y beta z", 0, {"alpha beta"}},
      // one word: its only candidate is the query
      {"alpha", 0, {}},
      // one-character words never count
      {"a b c", 0, {}},
      {"a alpha", 0, {"alpha"}},
      // tags in force: the query without its #pieces, one-character pieces kept
      {"a b #t", 1, {"a b"}},
      {"alpha beta gamma delta epsilon #x",
       1,
       {"alpha beta gamma delta", "alpha beta", "alpha beta gamma delta epsilon"}},
      // without tags in force the #pieces are not dropped
      {"a b #t", 0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(suggest_queries(c.query, c.tag_count), c.expected)
        << c.query << " with " << c.tag_count << " tags";
}

TEST(SearchAlternatives, ChineseQueriesUseTheSegmentersWords) {
  // 的 and 率 are words of one character
  EXPECT_EQ(suggest_queries("向量检索的召回率", 0), (Texts{"向量 检索 召回", "向量 检索"}));
  EXPECT_EQ(suggest_queries("检索", 0), Texts{});
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
