/*
 * Checks how a note is cut into chunks, from the small steps up to the whole: counting tokens,
 * cutting by budget, recognising headings, dividing a section into units, and then chunk_markdown,
 * which yields the finished chunks. Ranges are counted in characters, not bytes, and exclude their
 * end, so a Chinese character advances an offset by one. Most expected values are worked out by
 * hand from the token count, in which white space is free. The random test near the end checks
 * general rules instead, over many bodies and several sets of limits.
 */
#include <gtest/gtest.h>

#include <random>

#include "config/config.hpp"
#include "ingestion/char_index.hpp"
#include "ingestion/chunker/chunker.hpp"
#include "ingestion/chunker/sections.hpp"
#include "ingestion/chunker/units.hpp"
#include "text/unicode.hpp"

namespace quillmere::ingestion::chunker {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The separator goes in front of each part but the first, so one part comes back unchanged and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// The order is target, maximum, overlap, minimum, and the heading limit is fixed at 80 characters.
// All are plain sizes, so two swapped arguments would still compile.
ChunkingOptions options(size_t target, size_t max, size_t overlap, size_t min) {
  return {target, max, overlap, min, 80};
}

// A CJK character in the ranges costs one token. The other visible characters are counted over the
// whole text and divided by four, rounded up: "中文 abc" is 2 + 1 = 3, and "a b c d e" has five
// letters and costs 2.
TEST(EstimateTokens, CountsCjkAndGroupsOfFourOthers) {
  struct Case {
    std::string text;
    size_t tokens;
  };
  for (const auto& [text, tokens] : {
           Case{"", 0}, Case{"abc", 1}, Case{"abcd", 1}, Case{"abcde", 2}, Case{"中文", 2},
           Case{"中文 abc", 3}, Case{"  \n\t \u3000\u00A0", 0}, Case{"あ", 1},
           Case{"\u3002", 1},  // full-width punctuation counts as other
           Case{"\u3002\uFF0C\u3002\uFF0C\u3002", 2},
           Case{"\U00020000\U0002A6DF", 2},  // extension B
           Case{"\uF900", 1},                // compatibility ideograph
           Case{"\uAC00\uAC01", 1},          // Hangul is not in the ranges
           Case{"a b c d e", 2},             // white space costs nothing
       }) {
    EXPECT_EQ(text::estimate_tokens(text), tokens) << text;
    // The overload for decoded characters must agree with the one for text, since the chunker
    // tests rely on both.
    EXPECT_EQ(text::estimate_tokens(CharIndex(text).chars()), tokens) << text;
  }
}

TEST(SplitByTokenBudget, PiecesAreAsLongAsTheBudgetAllows) {
  struct Case {
    std::string text;
    size_t budget;
    std::vector<TextUnit> units;
  };
  // In the first case, "abcd" uses up the budget of one token, and "e fg" fits in the next piece
  // because its space is free. With a budget of 0 each piece still takes one character, so the
  // split moves on; the lone space becomes a unit of 0 tokens.
  const Case cases[] = {
      {"abcde fg", 1, {{10, 14, 1}, {14, 18, 1}}},
      {"ab  cd", 1, {{10, 16, 1}}},  // fits whole, white space included
      {"ab c", 0, {{10, 11, 1}, {11, 12, 1}, {12, 13, 0}, {13, 14, 1}}},
      {"中文字", 2, {{10, 12, 2}, {12, 13, 1}}},
      {"", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<TextUnit> units;
    // The 10 is where the text starts in its note and is added to both ends of each range, which
    // is why the expected units begin at 10.
    split_by_token_budget(c.text, 10, c.budget, units);
    EXPECT_EQ(units, c.units);
  }
}

TEST(Headings, AcceptedLines) {
  struct Case {
    std::string line;
    size_t level;  // 0: no heading
    std::string text;
  };
  // Marks around the text are stripped at its two ends only: "`code` more" loses its first
  // backtick and keeps the inner one. Fence marks at the start are stripped too, but in the middle
  // they refuse the line. Two sentence ends are allowed and three are not, and the limit of 80
  // applies to the text without its "# ".
  const Case cases[] = {
      {"# Title", 1, "Title"},
      {"###### Six", 6, "Six"},
      {"   ## Indented", 2, "Indented"},
      {"## **Plan**", 2, "Plan"},
      {"# `code` more", 1, "code` more"},
      {"# ```python", 1, "python"},
      {"# 一句。二句。", 1, "一句。二句。"},
      {"# " + repeat("x", 80), 1, repeat("x", 80)},
      {"####### Seven", 0, ""},
      {"#tag", 0, ""},
      {"#\tTab", 0, ""},
      {"## ", 0, ""},
      {"# ~~~", 0, ""},
      {"# // comment", 0, ""},
      {"# /* block", 0, ""},
      {"# a ``` b", 0, ""},
      {"# a ~~~ b", 0, ""},
      {"# #nested", 0, ""},
      {"# 一句。二句！三句？", 0, ""},
      {"# " + repeat("x", 81), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto heading = parse_heading(c.line, 80);
    if (c.level == 0) {
      EXPECT_FALSE(heading.has_value());
      continue;
    }
    // ASSERT ends the test here, because the next lines read the heading.
    ASSERT_TRUE(heading.has_value());
    EXPECT_EQ(heading->level, c.level);
    EXPECT_EQ(heading->text, c.text);
  }
}

// Leaves out indexes, offsets and token counts, so that a test about headings compares only paths
// and texts.
std::vector<std::pair<std::optional<std::string>, std::string>> paths_and_texts(
    const std::vector<ChunkDraft>& chunks) {
  std::vector<std::pair<std::optional<std::string>, std::string>> out;
  for (const auto& c : chunks) out.emplace_back(c.heading_path, c.chunk_text);
  return out;
}

TEST(ChunkMarkdown, HeadingPathsFollowTheHeadingStack) {
  // `C` is level 3 directly below `A`, so its path is "A > C". `B` at level 2 drops `C` but keeps
  // `A`, and `D` at level 1 drops both. The text before the first heading has no path.
  const std::string body =
      "intro\n# A\none\n### C\ntwo\n## B\nthree\n```sh\n# shell comment\n```\n# D\nfour";
  // A minimum of 0 keeps these tiny sections apart; otherwise they would be merged under the first
  // path. The expected texts put together give the body back unchanged, line feeds included.
  auto chunks = chunk_markdown(body, options(380, 450, 60, 0));
  using P = std::pair<std::optional<std::string>, std::string>;
  EXPECT_EQ(paths_and_texts(chunks), (std::vector<P>{
                                         {std::nullopt, "intro\n"},
                                         {"A", "# A\none\n"},
                                         {"A > C", "### C\ntwo\n"},
                                         {"A > B", "## B\nthree\n```sh\n# shell comment\n```\n"},
                                         {"D", "# D\nfour"},
                                     }));
}

// Lines of fenced code are never headings; the heading path of each chunk shows which
// "#" lines counted.
TEST(ChunkMarkdown, FencedCodeHoldsNoHeadings) {
  struct Case {
    std::string body;
    std::vector<std::optional<std::string>> paths;
  };
  // In the case with CRLF, the carriage return after the closing run does not keep the fence open,
  // and it does not end up in the path "B".
  const std::vector<Case> cases = {
      {"# A\n~~~\n# Dog\n~~~\n# B\nx", {"A", "B"}},
      {"# A\n  ````md\n# Dog\n```\n# Cat\n`````\n# B", {"A", "B"}},  // a shorter run stays inside
      {"# A\n```\n# Dog\n~~~\n# Cat", {"A"}},       // the other character closes nothing
      {"# A\n```\n# Dog\n``` text\n# Cat", {"A"}},  // a closing run has nothing after it
      {"# A\n``not a fence``\n# B", {"A", "B"}},    // two backticks open nothing
      {"# A\n``` a ` b\n# B", {"A", "B"}},          // inline code, not a fence
      {"# A\n~~~ a ~ b\n# Dog", {"A"}},             // a tilde fence may say anything
      {"```\n# Dog\n```\r\n# B\r\nx", {std::nullopt, "B"}},
      {"# A\n```\n# Never closed\n\n# Dog", {"A"}},  // runs to the end of the note
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::optional<std::string>> paths;
    // With no merging and no overlap, each of these short sections gives one chunk, so the list of
    // paths is the list of sections.
    for (const ChunkDraft& chunk : chunk_markdown(c.body, options(380, 450, 0, 0)))
      paths.push_back(chunk.heading_path);
    EXPECT_EQ(paths, c.paths);
  }
}

TEST(ChunkMarkdown, SmallSectionsMergeIntoTheFirstPath) {
  auto chunks = chunk_markdown("# A\nfoo\n\n## B\nbar", ChunkingOptions{});
  ASSERT_EQ(chunks.size(), 1u);
  // The numbers are index, tokens, start and end. The body has 17 characters, 11 of them visible,
  // which makes 3 tokens. The blank line between the sections stays in the text because a chunk is
  // one unbroken range.
  EXPECT_EQ(chunks[0], (ChunkDraft{"# A\nfoo\n\n## B\nbar", "A", 0, 3, 0, 17}));
}

TEST(ChunkMarkdown, OverlapRepeatsTrailingUnits) {
  // Each paragraph costs one token, so three reach the target of 3. The overlap of 1 has room for
  // "cccc", and the second chunk therefore starts at 12, before the end of the first at 16.
  auto chunks = chunk_markdown("aaaa\n\nbbbb\n\ncccc\n\ndddd", options(3, 4, 1, 0));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (ChunkDraft{"aaaa\n\nbbbb\n\ncccc", std::nullopt, 0, 3, 0, 16}));
  EXPECT_EQ(chunks[1], (ChunkDraft{"cccc\n\ndddd", std::nullopt, 1, 2, 12, 22}));
}

TEST(ChunkMarkdown, PacksParagraphsUpToTheTarget) {
  const std::string paragraph = repeat("abcd ", 49) + "abcd";  // 50 tokens, 249 characters
  auto chunks =
      chunk_markdown(join(std::vector<std::string>(10, paragraph), "\n\n"), ChunkingOptions{});
  ASSERT_EQ(chunks.size(), 2u);
  const size_t stride = paragraph.size() + 2;
  EXPECT_EQ(chunks[0].start_char, 0u);
  // Seven paragraphs make 350 tokens; an eighth would make 400, above the target. With a stride of
  // 251, the chunk ends at 1506 + 249 = 1755.
  EXPECT_EQ(chunks[0].end_char, 6 * stride + paragraph.size());  // paragraphs 1 to 7
  EXPECT_EQ(chunks[0].token_count, 350u);
  // Paragraph 7 fits in the overlap and is repeated, so this chunk holds paragraphs 7 to 10, which
  // is 4 times 50 tokens.
  EXPECT_EQ(chunks[1].start_char, 6 * stride);  // paragraph 7 again
  EXPECT_EQ(chunks[1].end_char, 9 * stride + paragraph.size());
  EXPECT_EQ(chunks[1].token_count, 200u);
}

// Two of these paragraphs would make 400 tokens, above the target, and one of 200 is too large to
// be repeated as overlap, so each stands alone. The starts are 202 apart: 200 characters and two
// line feeds, which belong to no chunk.
TEST(ChunkMarkdown, LargeUnitsNeitherOverlapNorMerge) {
  const std::string cjk = repeat("中", 200);
  auto chunks = chunk_markdown(join({cjk, cjk, cjk}, "\n\n"), ChunkingOptions{});
  ASSERT_EQ(chunks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].chunk_text, cjk);
    EXPECT_EQ(chunks[i].token_count, 200u);
    EXPECT_EQ(chunks[i].start_char, i * 202);
    EXPECT_EQ(chunks[i].chunk_index, i);
  }
}

TEST(ChunkMarkdown, ParagraphWithinTheMaximumStaysWhole) {
  const std::string small = repeat("abcd ", 99) + "abcd";   // 100 tokens
  const std::string large = repeat("abc. ", 399) + "abc.";  // 400 tokens, many sentences
  // 400 tokens are above the target but within the maximum, so the large paragraph is not cut into
  // its sentences. It is not joined to the small one either, as together they would have 500.
  auto chunks = chunk_markdown(small + "\n\n" + large, ChunkingOptions{});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].chunk_text, small);
  EXPECT_EQ(chunks[1].chunk_text, large);
  EXPECT_EQ(chunks[1].token_count, 400u);
}

TEST(ChunkMarkdown, LongLineWithoutSentenceEndsIsCutByBudget) {
  // 4000 letters make 1000 tokens, cut into 450, 450 and 100. Each full piece is 450 times 4 =
  // 1800 characters long, and the pieces meet without overlap.
  auto chunks = chunk_markdown(repeat("abcd", 1000), ChunkingOptions{});
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].end_char, 1800u);
  EXPECT_EQ(chunks[0].token_count, 450u);
  EXPECT_EQ(chunks[1].start_char, 1800u);
  EXPECT_EQ(chunks[1].end_char, 3600u);
  EXPECT_EQ(chunks[2].end_char, 4000u);
  EXPECT_EQ(chunks[2].token_count, 100u);  // a small last chunk is not merged backwards
}

TEST(ChunkMarkdown, BlankAndTinyBodies) {
  EXPECT_TRUE(chunk_markdown("", ChunkingOptions{}).empty());
  // U+3000, the ideographic space, counts as white space, so this body holds nothing visible and
  // gives no chunk.
  EXPECT_TRUE(chunk_markdown(" \n\n \r\n\u3000", ChunkingOptions{}).empty());
  auto one = chunk_markdown("x", ChunkingOptions{});
  ASSERT_EQ(one.size(), 1u);
  // A lone chunk is kept however far it is below the minimum.
  EXPECT_EQ(one[0], (ChunkDraft{"x", std::nullopt, 0, 1, 0, 1}));
}

TEST(SectionUnits, ParagraphsAndSentences) {
  struct Case {
    std::string text;
    size_t max_tokens;
    std::vector<TextUnit> units;
  };
  // A paragraph is cut at sentence ends only when it exceeds the limit, and a sentence that is
  // still too long is cut by budget. "Pi is 3.14 ok..." has 13 visible characters, or 4 tokens
  // against a limit of 3, so the first 12 go into {0, 15} and the last point is left as {15, 16}.
  const Case cases[] = {
      // two line feeds cut; a third starts the next paragraph
      {"a\n\n\nb", 10, {{0, 1, 1}, {3, 5, 1}}},
      // a carriage return between the line feeds prevents the cut
      {"a\r\n\r\nb", 10, {{0, 6, 1}}},
      {"  \n\nab\n\n", 10, {{4, 6, 1}}},
      // sentences end after . ! ? before white space; the blank starts the next one
      {"One two. Three four", 3, {{0, 8, 2}, {8, 19, 3}}},
      // a point inside a number, and marks followed by marks, do not end a sentence
      {"Pi is 3.14 ok... Next?!Done", 3, {{0, 15, 3}, {15, 16, 1}, {16, 27, 3}}},
      // CJK marks end a sentence at once; a line feed never does
      {"中文。英\n文！x", 2, {{0, 2, 2}, {2, 3, 1}, {3, 6, 2}, {6, 7, 1}, {7, 8, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CharIndex body(c.text);
    std::vector<TextUnit> units;
    section_units(body, 0, body.size(), c.max_tokens, units);
    EXPECT_EQ(units, c.units);
  }
}

// Bodies mixing every kind of line the chunker treats specially.
std::string random_body(std::mt19937& rng) {
  // The empty line is listed twice so that paragraph breaks come up more often. A fence line can
  // be picked without its partner, which leaves the rest of the body inside code. The runs of 700
  // and 300 letters have no place to cut and force a split by budget under the small limits.
  static const std::vector<std::string> pieces = {
      "# Heading one",
      "## 第二章 方法",
      "### **Bold** heading",
      "#tag line",
      "```python",
      "# a comment in code",
      "```",
      "Plain English sentence. Another one! And a question? Pi is 3.14.",
      "中文句子。第二句！第三句？还有；分号。",
      "混合 mixed 文本 with 标点，逗号。",
      "emoji \U0001F600 and kana かなカナ.",
      "line with CRLF\r",
      "",
      "",
      "   ",
      std::string(700, 'x'),
      "word " + std::string(300, 'y') + " end.",
  };
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  // Zero lines are possible and give an empty body.
  std::uniform_int_distribution<size_t> count(0, 60);
  std::vector<std::string> lines;
  for (size_t n = count(rng); n > 0; --n) lines.push_back(pieces[pick(rng)]);
  return join(lines, "\n");
}

TEST(ChunkMarkdown, ChunksAreExactRangesCoveringEveryVisibleCharacter) {
  // The sets after the default one go to extremes: a target of 0 with a maximum of 1, and an
  // overlap of 49 against a target of 50, where a chunk could consist almost entirely of repeated
  // text.
  const ChunkingOptions option_sets[] = {ChunkingOptions{}, options(20, 30, 8, 10),
                                         options(3, 4, 1, 0), options(0, 1, 0, 0),
                                         options(50, 60, 49, 40)};
  // The fixed seed gives the same bodies on each run with the same standard library, so a failing
  // round can be repeated.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    const std::string body = random_body(rng);
    const CharIndex chars(body);
    for (const ChunkingOptions& opt : option_sets) {
      SCOPED_TRACE(testing::Message() << "round " << round << " target " << opt.target_tokens);
      auto chunks = chunk_markdown(body, opt);
      std::vector<bool> covered(chars.size(), false);
      for (size_t i = 0; i < chunks.size(); ++i) {
        const ChunkDraft& c = chunks[i];
        ASSERT_EQ(c.chunk_index, i);
        ASSERT_LT(c.start_char, c.end_char);
        ASSERT_LE(c.end_char, chars.size());
        ASSERT_EQ(c.chunk_text, chars.slice(c.start_char, c.end_char));
        ASSERT_EQ(c.token_count, text::estimate_tokens(c.chunk_text));
        // The lower bound of 1 allows for a single character, which costs a token even when the
        // limit is 0.
        ASSERT_LE(c.token_count, std::max<size_t>(opt.max_tokens, 1));
        ASSERT_FALSE(text::is_blank(c.chunk_text));
        if (i > 0) {
          // Starts may stay level but not go back, and ends must move forward, so each chunk adds
          // something new even when most of it is overlap.
          ASSERT_LE(chunks[i - 1].start_char, c.start_char);
          ASSERT_LT(chunks[i - 1].end_char, c.end_char);
        }
        for (size_t k = c.start_char; k < c.end_char; ++k) covered[k] = true;
      }
      for (size_t k = 0; k < chars.size(); ++k) {
        // White space between chunks may be dropped, but a visible character has to be in at least
        // one chunk.
        if (!text::is_white_space(chars[k])) {
          ASSERT_TRUE(covered[k]) << "character " << k;
        }
      }
    }
  }
}

TEST(ChunkingOptions, TakesEachLimitFromItsSetting) {
  config::Config config;
  // Each setting gets its own value, so two limits taken from the wrong setting would show. The
  // overlap is above the maximum here, which also shows that from_config copies the values without
  // adjusting them.
  config.chunk_target_tokens = 11;
  config.chunk_max_tokens = 22;
  config.chunk_overlap_tokens = 33;
  config.chunk_min_tokens = 44;
  config.heading_max_chars = 55;
  const ChunkingOptions o = ChunkingOptions::from_config(config);
  EXPECT_EQ(std::vector<size_t>({o.target_tokens, o.max_tokens, o.overlap_tokens, o.min_tokens,
                                 o.heading_max_chars}),
            std::vector<size_t>({11, 22, 33, 44, 55}));
}

}  // namespace
}  // namespace quillmere::ingestion::chunker
