// Line numbers of hits: line starts in characters, the per-call note cache, line spans.
#include <gtest/gtest.h>

#include "mcp/engine_tools/search_tool.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(SearchLineNumbers, CountLineFeedsInCharacters) {
  struct Case {
    const char* text;
    int64_t offset;
    uint64_t line;
  };
  const Case cases[] = {
      {"", 0, 1},
      {"a\nb\nc", 0, 1},
      {"a\nb\nc", 1, 1},  // the line feed belongs to the line it ends
      {"a\nb\nc", 2, 2},
      {"a\nb\nc", 4, 3},
      {"a\nb\nc", 99, 3},     // past the end: the last line
      {"a\nb\nc", -7, 1},     // negative: the first line
      {"a\r\nb\r\nc", 2, 1},  // CR LF: one line per line feed
      {"a\r\nb\r\nc", 3, 2},
      {"a\rb\rc", 4, 1},  // a lone carriage return starts nothing
      {"é中\nß", 2, 1},   // offsets count characters, not bytes
      {"é中\nß", 3, 2},
      {"a\n", 2, 2},
  };
  for (const Case& c : cases) {
    const auto starts = line_starts(c.text);
    EXPECT_EQ(line_of_offset(starts, c.offset), c.line)
        << "text " << ::testing::PrintToString(std::string(c.text)) << " offset " << c.offset;
  }
  EXPECT_EQ(line_starts("é中\nß\n"), (std::vector<int64_t>{0, 3, 5}));
}

class SearchNoteCache : public ::testing::Test {
 protected:
  TempDir vault;
  NoteLineCache cache{vault.path()};
};

TEST_F(SearchNoteCache, UnreadableNotesGiveNoLineAndEveryNoteIsReadOnce) {
  write_file(vault / "notes/a.md", "one\ntwo\nthree\n");
  write_file(vault / "bad.md", "ok\n\xff\xfe\n");

  EXPECT_EQ(cache.line_number("notes/a.md", 5), 2u);
  EXPECT_EQ(cache.line_number("missing.md", 0), std::nullopt);
  EXPECT_EQ(cache.line_number("bad.md", 0), std::nullopt);       // not UTF-8
  EXPECT_EQ(cache.line_number("notes", 0), std::nullopt);        // a folder
  EXPECT_EQ(cache.line_number("notes/a.md ", 0), std::nullopt);  // the path is used as is

  // Later changes on disk are not seen within the call, failures included.
  write_file(vault / "notes/a.md", "one two three\n");
  write_file(vault / "missing.md", "now here\n");
  EXPECT_EQ(cache.line_number("notes/a.md", 9), 3u);
  EXPECT_EQ(cache.line_number("missing.md", 0), std::nullopt);
}

TEST_F(SearchNoteCache, SpanRunsFromTheFirstToTheLastCharacterOfTheChunk) {
  write_file(vault / "n.md", "ab\ncd\nef");
  struct Case {
    std::optional<int64_t> start, end;
    std::optional<LineSpan> span;
  };
  const Case cases[] = {
      {3, 5, LineSpan{2, 2}},  // starts right after a line feed
      {3, 6, LineSpan{2, 2}},  // ends with its line feed
      {3, 7, LineSpan{2, 3}},          {0, 8, LineSpan{1, 3}},
      {0, 0, LineSpan{1, 1}},  // end 0 and 1 both end on offset 0
      {0, 1, LineSpan{1, 1}},          {std::nullopt, 5, std::nullopt},
      {3, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    retrieval::SearchHit hit;
    hit.source_path = "n.md";
    hit.start_char = c.start;
    hit.end_char = c.end;
    const auto span = hit_line_span(cache, hit);
    ASSERT_EQ(span.has_value(), c.span.has_value())
        << c.start.value_or(-1) << ".." << c.end.value_or(-1);
    if (span) {
      EXPECT_EQ(span->first, c.span->first);
      EXPECT_EQ(span->last, c.span->last);
    }
  }

  retrieval::SearchHit gone;
  gone.source_path = "gone.md";
  gone.start_char = 0;
  gone.end_char = 3;
  EXPECT_EQ(hit_line_span(cache, gone).has_value(), false);
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
