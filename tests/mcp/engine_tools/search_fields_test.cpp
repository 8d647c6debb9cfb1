// The small pieces of a search reply: score texts, snippets, the view and the request.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mcp/engine_tools/search_tool.hpp"
#include "retrieval/distance_score.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// Shown in place of a score that is absent, so that "not scored" cannot be taken for a score of
// zero.
constexpr const char* kEmDash = "\u2014";

TEST(SearchScores, SimilarityAndBm25Texts) {
  struct Similarity {
    std::optional<float> distance;
    const char* text;
  };
  // The similarity is 1 - distance, held within 0 and 1: 0.158 gives 0.842, while 1.3 would give
  // -0.3 and becomes 0.000, and -0.2 would give 1.2 and becomes 1.000.
  const Similarity similarities[] = {
      {0.158f, "0.842"}, {0.0f, "1.000"}, {1.3f, "0.000"},         {-0.2f, "1.000"},
      {1.0f, "0.000"},   {0.5f, "0.500"}, {std::nullopt, kEmDash},
  };
  for (const auto& c : similarities)
    EXPECT_EQ(similarity_text(c.distance), c.text) << c.distance.value_or(-99);

  struct Bm25 {
    std::optional<float> score;
    const char* text;
  };
  // Rounded to one decimal, so 12.66 reads 12.7 and 3.04 reads 3.0.
  const Bm25 scores[] = {{12.66f, "12.7"}, {0.0f, "0.0"}, {3.04f, "3.0"}, {std::nullopt, kEmDash}};
  for (const auto& c : scores) EXPECT_EQ(bm25_text(c.score), c.text) << c.score.value_or(-99);
}

TEST(SearchScores, JsonScoresAreWidenedOrNull) {
  EXPECT_EQ(score_json(std::optional<float>(0.25f)), Json(0.25));
  // 0.1f widened to double is not the double 0.1, so the expected value has to take the same path.
  // 0.25 is exact in both types and needs no cast.
  EXPECT_EQ(score_json(std::optional<float>(0.1f)), Json(static_cast<double>(0.1f)));
  EXPECT_TRUE(score_json(std::optional<float>()).is_null());
  // JSON has no form for NaN or infinity, so they become null like a missing score.
  EXPECT_TRUE(score_json(std::optional<float>(std::nanf(""))).is_null());
  EXPECT_TRUE(score_json(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_EQ(score_json(0.0327), Json(0.0327));
  EXPECT_EQ(retrieval::one_minus_distance(1.3f), 0.0f);
}

TEST(SearchSnippets, CutAtCharactersAndFlattenLineFeedsOnlyOnTheSnippetLine) {
  EXPECT_EQ(text::utf8::leading_chars("héllo\nworld", 3), "hél");
  EXPECT_EQ(text::utf8::leading_chars("中文笔记", 2), "中文");
  EXPECT_EQ(text::utf8::leading_chars("short", 4000), "short");
  EXPECT_EQ(text::utf8::leading_chars("text", 0), "");
  EXPECT_EQ(text::utf8::leading_chars("a\nb", 3), "a\nb");
  // Just the line feed turns into a space; the carriage return and the tab stay as they are.
  EXPECT_EQ(one_line_snippet("a\nb\r\nc\td", 100), "a b\r c\td");
  // The space that replaces the line feed counts towards the limit: three characters, the space
  // and one more make five.
  EXPECT_EQ(one_line_snippet("第一行\n第二行", 5), "第一行 第");
}

// A snippet never ends on a letter whose marks it cut off.
TEST(SearchSnippets, EndBetweenGraphemeClusters) {
  // The fourth character is a letter whose vowel sign would be cut off, so the whole letter goes
  // and three characters remain.
  EXPECT_EQ(one_line_snippet("বাংলা ভাষা", 4), "বাং");
  // The first cluster is three characters long, so a limit of two leaves nothing at all.
  EXPECT_EQ(one_line_snippet("กี่คน\nไป", 2), "");
  EXPECT_EQ(one_line_snippet("กี่คน\nไป", 6), "กี่คน ");
  // Four characters would end on the "e" without its combining accent, so the cut moves back to
  // "Caf".
  EXPECT_EQ(one_line_snippet("Cafe\u0301 au lait", 4), "Caf");
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
