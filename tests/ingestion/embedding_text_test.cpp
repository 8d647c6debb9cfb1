/*
 * Checks the text built for a chunk: the title and the last heading levels joined by " | ", a line
 * feed, then the trimmed body. Title and heading have limits in characters, while a token budget
 * bounds how much body follows the prefix. Small builders supply the chunk and the limits, so a
 * table row shows only what differs from the usual case. The last two tests cover the other ways
 * in, a database row and the configuration.
 */
#include <gtest/gtest.h>

#include "ingestion/indexer/embedding_text.hpp"

#include "config/config.hpp"

namespace quillmere::ingestion::indexer {
namespace {

// The blanks around the body are there to be trimmed. Passing nullopt means the chunk has no
// heading path, which is a different input from a path made only of marks, though both must give
// the same text.
EmbeddingSource garden(
    std::optional<std::string_view> heading = "Home > Projects > Garden > Spring") {
  return {"Garden plans", heading, "  Plant tomatoes in April.  "};
}

// The four values are positional and share one type, so swapping two of them would still compile.
EmbeddingTextLimits limits(size_t title, size_t heading, size_t levels, size_t max_tokens) {
  return {title, heading, levels, max_tokens};
}

TEST(EmbeddingText, PrefixLineFeedAndBody) {
  const EmbeddingTextLimits defaults;
  struct Case {
    const char* name;
    EmbeddingSource chunk;
    EmbeddingTextLimits limits;
    std::string text;
  };
  // The title keeps its start and gains an ellipsis beyond the limit: 5 gives "Garde" plus the
  // mark. The heading keeps its end, so 8 leaves "> Spring" without a mark. A character limit of 0
  // drops that part and its separator, but 0 levels still keeps one. With a budget of 10, the
  // prefix estimate 7 + 1 leaves 2 tokens, enough for "Plant tom".
  const Case cases[] = {
      {"defaults", garden(), defaults, "Garden plans | Garden > Spring\nPlant tomatoes in April."},
      {"body cut to the budget", garden(), limits(120, 80, 2, 10),
       "Garden plans | Garden > Spring\nPlant tom"},
      {"short title and heading", garden(), limits(5, 8, 2, 512),
       "Garde\u2026 | > Spring\nPlant tomatoes in April."},
      {"title of exactly the limit", garden(), limits(12, 80, 2, 512),
       "Garden plans | Garden > Spring\nPlant tomatoes in April."},
      {"title one above the limit", garden(), limits(11, 80, 2, 512),
       "Garden plan\u2026 | Garden > Spring\nPlant tomatoes in April."},
      {"zero levels act as one", garden(), limits(120, 80, 0, 512),
       "Garden plans | Spring\nPlant tomatoes in April."},
      {"more levels than the path has", garden("A>B"), limits(120, 80, 5, 512),
       "Garden plans | A > B\nPlant tomatoes in April."},
      {"heading switched off", garden(), limits(120, 0, 2, 512),
       "Garden plans\nPlant tomatoes in April."},
      {"title switched off", garden(), limits(0, 80, 2, 512),
       "Garden > Spring\nPlant tomatoes in April."},
      {"no heading path", garden(std::nullopt), defaults, "Garden plans\nPlant tomatoes in April."},
      {"heading of only marks", garden(" > >\u3000> "), defaults,
       "Garden plans\nPlant tomatoes in April."},
      {"marks inside a heading split it", garden("Intro > a>b"), limits(120, 80, 2, 512),
       "Garden plans | a > b\nPlant tomatoes in April."},
      {"blank title", {" \u00A0", "Ch 1 > Sec 2", "Body"}, defaults, "Ch 1 > Sec 2\nBody"},
      // prefix estimate 7: 7 + 1 reaches 8, nothing is left for the body
      {"prefix fills the budget", garden(), limits(120, 80, 2, 8),
       "Garden plans | Garden > Spring"},
      {"blank body, empty prefix", {"", std::nullopt, " \n "}, defaults, ""},
      {"body alone", {"", std::nullopt, " 中文内容 "}, defaults, "中文内容"},
      {"cjk title cut by characters",
       {"中文标题很长", std::nullopt, "x"},
       limits(4, 80, 2, 512),
       "中文标题\u2026\nx"},
      {"cjk body cut by tokens",
       {"", std::nullopt, "一二三四五六"},
       limits(120, 80, 2, 4),
       "一二三"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(embedding_text(c.chunk, c.limits), c.text);
  }
}

TEST(EmbeddingText, ReadsTheFieldsOfAChunkRow) {
  // This type is unrelated to EmbeddingSource; the call works because the field names match, and
  // the extra id is ignored.
  struct Row {
    std::string chunk_id = "c_1";
    std::optional<std::string> heading_path;
    std::string chunk_text = "Body";
    std::string source_title = "Title";
  } row;
  EXPECT_EQ(embedding_text(row, EmbeddingTextLimits{}), "Title\nBody");
  // The default keeps the last two levels, so "A" is dropped.
  row.heading_path = "A > B > C";
  EXPECT_EQ(embedding_text(row, EmbeddingTextLimits{}), "Title | B > C\nBody");
}

TEST(EmbeddingTextLimits, TakesEachLimitFromItsSetting) {
  // Four different values, so a limit read from the wrong setting shows up.
  config::Config config;
  config.embed_title_chars = 11;
  config.embed_heading_chars = 22;
  config.embed_heading_levels = 33;
  config.embed_max_tokens = 44;
  const EmbeddingTextLimits l = EmbeddingTextLimits::from_config(config);
  EXPECT_EQ(std::vector<size_t>({l.title_chars, l.heading_chars, l.heading_levels, l.max_tokens}),
            std::vector<size_t>({11, 22, 33, 44}));
}

}  // namespace
}  // namespace quillmere::ingestion::indexer
