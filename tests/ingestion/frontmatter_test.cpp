/*
 * Checks the front matter parser: where a block starts and ends, which keys it fills, and what it
 * warns about. A full note goes through parse directly when the block borders or the body matter,
 * and through a small wrapper when only the lines inside count. Bad input never fails a parse
 * here; it leaves a field unset or clamped, or the text as body, and mostly adds a warning.
 * Warnings are compared as whole strings, so their wording and order are part of what is tested.
 */
#include <gtest/gtest.h>

#include "ingestion/frontmatter/frontmatter.hpp"

namespace quillmere::ingestion::frontmatter {
namespace {

using domain::KnowledgeStage;
using Tags = std::vector<std::string>;
using Warnings = std::vector<std::string>;

TEST(FrontMatter, ReadsKnownKeysAndReportsBodyStart) {
  // The repeated "b" and the order are deliberate, as tags come back sorted and without
  // duplicates.
  const std::string note = "---\ntags: [b, a, 'b']\nstage: Opinion\nimportance: 9\n---\nHello";
  FrontMatter fm = parse(note);
  EXPECT_EQ(fm.tags, (Tags{"a", "b"}));
  EXPECT_EQ(fm.knowledge_stage, KnowledgeStage::Opinion);
  EXPECT_EQ(fm.importance, 5);
  EXPECT_EQ(fm.warnings, (Warnings{"importance=9 is outside 1~5; clamped to 5"}));
  EXPECT_EQ(fm.body, "Hello");
  // 4 for the opener, 18 for tags, 15 for stage, 14 for importance and 4 for the closing line,
  // line feeds included, make 55.
  EXPECT_EQ(fm.body_start_char, 55u);

  FrontMatter with_bom = parse("\xEF\xBB\xBF" + note);
  EXPECT_EQ(with_bom.body, "Hello");
  // The byte-order mark is dropped from the body but still counts as one character, although it is
  // three bytes, so that the offset fits the text as given.
  EXPECT_EQ(with_bom.body_start_char, 56u);
}

TEST(FrontMatter, BodyStartCountsCharactersNotBytes) {
  // Mixes line endings on purpose. The two Chinese characters take 6 bytes, so counting bytes
  // would give 27 instead of 23.
  FrontMatter fm = parse("---\ntags: 中文, ok\r\n---\r\n正文");
  EXPECT_EQ(fm.tags, (Tags{"ok", "中文"}));
  EXPECT_EQ(fm.body, "正文");
  // "---\n" 4 + "tags: 中文, ok\r\n" 14 + "---\r\n" 5
  EXPECT_EQ(fm.body_start_char, 23u);
}

TEST(FrontMatter, BlockDetection) {
  struct Case {
    const char* name;
    std::string text;
    Tags tags;
    std::string body;
    size_t body_start;
    Warnings warnings;
  };
  // When no block is recognised the body is the whole text and starts at 0, or at 1 after a
  // byte-order mark. Only an opener without a closing line warns. A blank after the opener counts:
  // 5 + 8 + 4 gives 17.
  const Case cases[] = {
      {"trailing blank after opener", "--- \ntags: x\n---\nB", {"x"}, "B", 17, {}},
      {"leading blank before opener", " ---\ntags: x\n---\nB", {}, " ---\ntags: x\n---\nB", 0, {}},
      {"longer dash run", "----\ntags: x\n---\nB", {}, "----\ntags: x\n---\nB", 0, {}},
      {"closed by dots", "---\ntags: x\n...\nB", {"x"}, "B", 16, {}},
      {"not closed",
       "---\ntags: x",
       {},
       "---\ntags: x",
       0,
       {"front matter was not closed; treated as no metadata"}},
      {"closing line is last", "---\ntags: x\n---", {"x"}, "", 15, {}},
      {"only delimiters", "---\n---\nrest", {}, "rest", 8, {}},
      {"no front matter", "# Title\nbody", {}, "# Title\nbody", 0, {}},
      {"empty text", "", {}, "", 0, {}},
      {"only a byte-order mark", "\xEF\xBB\xBF", {}, "", 0, {}},
      {"bom without block", "\xEF\xBB\xBFplain", {}, "plain", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrontMatter fm = parse(c.text);
    EXPECT_EQ(fm.tags, c.tags);
    EXPECT_EQ(fm.body, c.body);
    EXPECT_EQ(fm.body_start_char, c.body_start);
    EXPECT_EQ(fm.warnings, c.warnings);
  }
}

// Wraps the lines in delimiters with an empty body. The last line needs no line feed of its own,
// and a line of three dashes inside would end the block early.
FrontMatter parse_block(const std::string& lines) {
  return parse("---\n" + lines + "\n---\n");
}

TEST(FrontMatter, TagForms) {
  struct Case {
    std::string block;
    Tags tags;
  };
  // Empty items vanish, and repeated keys add up whatever their case. Sorting goes by byte, so a
  // quote mark comes before letters and "B" before "a". An unmatched quote or bracket stays part
  // of the tag.
  const Case cases[] = {
      {"tags: a, , b,", {"a", "b"}},
      {"tags: []", {}},
      {"tags: [a, b", {"[a", "b"}},
      {"tags: \"q\", 'r', \"unmatched", {"\"unmatched", "q", "r"}},
      {"tags:\n- a\n-\n- 'b c'\ntitle: X", {"a", "b c"}},
      {"tags:\n  - x\n\n- y", {"x"}},  // a blank line ends the dash list
      {"parent:\n  tags: x", {"x"}},   // indentation means nothing
      {"TAGS: B\nTags: a\ntags: B", {"B", "a"}},
      {"tags:", {}},
      {"tags: [a,\n  'b c',\n  d]", {"a", "b c", "d"}},  // an inline list over several lines
      {"tags: [a,\nstage: raw", {"[a"}},                 // one never closed stays on its line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    FrontMatter fm = parse_block(c.block);
    EXPECT_EQ(fm.tags, c.tags);
  }
  // The line after a dash list is read as an ordinary line.
  FrontMatter fm = parse_block("tags:\n- a\nimportance: 2");
  // Shows that the line which ends the list is not swallowed with it.
  EXPECT_EQ(fm.tags, Tags{"a"});
  EXPECT_EQ(fm.importance, 2);
  // "- y" after the blank line is a line without a colon.
  EXPECT_EQ(parse_block("tags:\n  - x\n\n- y").warnings,
            Warnings{"ignored an unparsable front matter line: - y"});
}

// Lists under other keys are valid front matter: their lines are read past without a
// warning, and the keys after them still count. Only lines that fit no form warn.
TEST(FrontMatter, ListsUnderAnyKeyWarnNothing) {
  struct Case {
    std::string block;
    Warnings warnings;
  };
  // Every block ends in the same stage line, which proves that parsing went on after the list. The
  // item 'Second: part' holds a colon and still must not be read as a key. An inline list that is
  // never closed ends on its own line, so the "b" below it is a stray line and warns.
  const std::vector<Case> cases = {
      {"aliases:\n  - First\n  - 'Second: part'\n-\ncssclasses: [wide,\n  dark]\nstage: digest",
       {}},
      {"aliases:\n  - a\n\n- b\nstage: digest", {"ignored an unparsable front matter line: - b"}},
      {"related:\n- a\nplain words\nstage: digest",
       {"ignored an unparsable front matter line: plain words"}},
      {"aliases: [a,\n  b\nstage: digest", {"ignored an unparsable front matter line: b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    FrontMatter fm = parse_block(c.block);
    EXPECT_EQ(fm.warnings, c.warnings);
    EXPECT_EQ(fm.knowledge_stage, KnowledgeStage::Digest);
    // Items listed under other keys must not end up among the tags.
    EXPECT_TRUE(fm.tags.empty());
  }
}

TEST(FrontMatter, ScalarKeys) {
  struct Case {
    std::string block;
    std::optional<KnowledgeStage> stage;
    std::optional<int64_t> importance;
    std::optional<std::string> expire_at;
    Warnings warnings;
  };
  // An unset field stays empty; the default 3 appears only in the warning text. A bad value does
  // not erase an earlier good one, so 2 followed by x stays 2, while a later valid stage replaces
  // the first. The twenty-digit number does not fit 64 bits and is therefore reported as no
  // integer instead of being clamped to 5. An empty or null expire_at leaves the earlier date
  // alone without a warning.
  const Case cases[] = {
      {"importance: 0", {}, 1, {}, {"importance=0 is outside 1~5; clamped to 1"}},
      {"importance: -7", {}, 1, {}, {"importance=-7 is outside 1~5; clamped to 1"}},
      {"importance: +4", {}, 4, {}, {}},
      {"importance: '2'", {}, 2, {}, {}},
      {"importance: 3.5", {}, {}, {}, {"importance is not an integer: 3.5; using the default 3"}},
      {"importance: high", {}, {}, {}, {"importance is not an integer: high; using the default 3"}},
      {"importance:", {}, {}, {}, {"importance is not an integer: ; using the default 3"}},
      {"importance: +-4", {}, {}, {}, {"importance is not an integer: +-4; using the default 3"}},
      {"importance: 99999999999999999999",
       {},
       {},
       {},
       {"importance is not an integer: 99999999999999999999; using the default 3"}},
      {"importance: 2\nimportance: x",
       {},
       2,
       {},
       {"importance is not an integer: x; using the default 3"}},
      {"stage: digest", KnowledgeStage::Digest, {}, {}, {}},
      {"knowledge_stage: \"RAW\"", KnowledgeStage::Raw, {}, {}, {}},
      {"stage: 'urgent'",
       {},
       {},
       {},
       {"invalid knowledge_stage: 'urgent' (expected opinion/digest/raw); using the default raw"}},
      {"stage: opinion\nstage: digest", KnowledgeStage::Digest, {}, {}, {}},
      {"expire_at: 2025-12-31T08:00:00Z", {}, {}, "2025-12-31T08:00:00Z", {}},
      {"expire_at: \"2026-01-01\"", {}, {}, "2026-01-01", {}},
      {"expire_at: 2025-01-01\nexpire_at: null\nexpire_at: ~\nexpire_at:",
       {},
       {},
       "2025-01-01",
       {}},
      {"# a comment\nplain words\n: no key\nother: ignored",
       {},
       {},
       {},
       {"ignored an unparsable front matter line: plain words"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    FrontMatter fm = parse_block(c.block);
    EXPECT_EQ(fm.knowledge_stage, c.stage);
    EXPECT_EQ(fm.importance, c.importance);
    EXPECT_EQ(fm.expire_at, c.expire_at);
    EXPECT_EQ(fm.warnings, c.warnings);
  }
}

TEST(FrontMatter, UnquoteRemovesOneMatchingPair) {
  struct Case {
    std::string in, out;
  };
  // Blanks are trimmed outside the quotes and again inside them. Only one pair goes, so doubled
  // quotes leave one pair behind, and a single quote mark cannot serve as both ends.
  for (const auto& [in, out] : {
           Case{"  \"a b\"  ", "a b"},
           Case{"' x '", "x"},
           Case{"\"\"x\"\"", "\"x\""},
           Case{"\"a'", "\"a'"},
           Case{"\"", "\""},
           Case{"''", ""},
       }) {
    EXPECT_EQ(unquote(in), out) << in;
  }
}

}  // namespace
}  // namespace quillmere::ingestion::frontmatter
