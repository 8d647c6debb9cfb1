/*
 * Checks how validate_citations turns the source markers of an answer into reader-facing numbers
 * and accounts for the rest. Each test passes an answer and a source list and reads the returned
 * CitationCheck. The case table looks at the rewritten text alone; the other tests also compare
 * the lists, because a marker dropped from the text has to turn up in invalid.
 */
#include "prompt/citation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::prompt::citation {
namespace {

using Strings = std::vector<std::string>;

// Expected results rely on the list ending at S3: S9, S10 and S12 are invalid because no entry
// carries them.
const std::vector<SourceRef> kThreeSources = {{"S1", "c1"}, {"S2", "c2"}, {"S3", "c3"}};

// S2 is met first and becomes 1, so the later [s2] is 1 again and S1 becomes 2. [S9] goes together
// with the space before it.
TEST(ValidateCitations, RenumbersByFirstCitationAndReportsTheRest) {
  CitationCheck check =
      validate_citations("据记录 [S2]，后来改变了 [S9]。另见 [s2] 和 [S1]。", kThreeSources);
  EXPECT_EQ(check.text, "据记录 [1]，后来改变了。另见 [1] 和 [2]。");
  EXPECT_EQ(check.cited, (std::vector<CitedSource>{{"S2", "c2", 1}, {"S1", "c1", 2}}));
  EXPECT_EQ(check.invalid, Strings{"S9"});
  EXPECT_EQ(check.uncited, Strings{"S3"});
}

TEST(ValidateCitations, RewritesTextMarkerByMarker) {
  struct Case {
    std::string_view answer;
    std::string_view text;
  };
  const Case cases[] = {
      // Invalid markers go, with at most one space before them when no word follows.
      {"foo [S9] bar", "foo bar"},
      {"foo [S9]bar", "foo bar"},
      {"foo[S9]bar", "foobar"},
      {"foo  [S9].", "foo ."},
      {"结论 [S9]中文", "结论 中文"},
      {"结论\u3000[S9]。", "结论。"},
      {"a\t[S9].", "a\t."},
      {"a [S9]\u2460", "a \u2460"},  // circled digit one is a number
      {"a [S9]é", "a é"},
      {"[S9] [S1]", "[1]"},
      {"  [S9] [S12]  ", ""},
      {"[S99999999999999999999] x", "x"},
      // Valid markers: every spelling of one identifier gets one number, spacing is kept.
      {"[ s2 ] then [S2] and [s2]", "[1] then [1] and [1]"},
      {"[\u3000S1\u00A0] [S1\n]", "[1] [1]"},
      {"[S3][S1]", "[1][2]"},
      {"[S1 ]x [S9]x", "[1]x x"},
      {"[[S1]]", "[[1]]"},
      {"[S1]]", "[1]]"},
      {"[S02] [S2]", "[1]"},  // S02 is not S2
      // Markers inside code are markers like any other.
      {"`x[S1]` and ```\n[S2]\n```", "`x[1]` and ```\n[2]\n```"},
      // Not markers: stay as written.
      {"[S1,S2] [S1, S2] [S1-S3] [S] [SS1] [S 1] [x] [] [S1a]",
       "[S1,S2] [S1, S2] [S1-S3] [S] [SS1] [S 1] [x] [] [S1a]"},
      {"［S1］ 【S1】 ［S9］", "［S1］ 【S1】 ［S9］"},
      {"  no markers at all \n", "no markers at all"},
      {"unclosed [S1", "unclosed [S1"},
      {"unclosed [S1 then [S2]", "unclosed [S1 then [1]"},
      {"ends with [", "ends with ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer));
    EXPECT_EQ(validate_citations(c.answer, kThreeSources).text, c.text);
  }
}

// S3 is last in the list but first in the answer, so it takes 1, S1 takes 2, and the second [S3]
// reuses 1.
TEST(ValidateCitations, NumbersFollowTheAnswerNotTheSourceList) {
  CitationCheck check = validate_citations("先 [S3]，再 [S1]，又 [S3]。", kThreeSources);
  EXPECT_EQ(check.text, "先 [1]，再 [2]，又 [1]。");
  EXPECT_EQ(check.cited, (std::vector<CitedSource>{{"S3", "c3", 1}, {"S1", "c1", 2}}));
  EXPECT_EQ(check.uncited, Strings{"S2"});
  EXPECT_TRUE(check.invalid.empty());
}

// Byte order puts S10 and S12 before S9, since '1' sorts below '9'. [s12] is folded to S12 and
// merges with the earlier marker.
TEST(ValidateCitations, InvalidIdentifiersAreSortedByteWiseWithoutDuplicates) {
  CitationCheck check = validate_citations("[S9] a [S12] b [S9] c [s12] d [S10]", kThreeSources);
  EXPECT_EQ(check.text, "a b c d");
  EXPECT_EQ(check.invalid, (Strings{"S10", "S12", "S9"}));
  EXPECT_EQ(check.uncited, (Strings{"S1", "S2", "S3"}));
  EXPECT_TRUE(check.cited.empty());
}

TEST(ValidateCitations, WithoutSourcesEveryMarkerIsInvalid) {
  CitationCheck check = validate_citations("答案 [S1]。", {});
  EXPECT_EQ(check.text, "答案。");
  EXPECT_EQ(check.invalid, Strings{"S1"});
  EXPECT_TRUE(check.cited.empty());
  EXPECT_TRUE(check.uncited.empty());
}

// Markers are upper-cased but source ids are not: [s2] looks for S2, does not match the id s2 and
// is invalid, which leaves s2 uncited. The second S1 entry is not reported as uncited, because its
// id was cited.
TEST(ValidateCitations, SourceIdsAreMatchedExactlyAndTheFirstCarrierGivesTheChunk) {
  const std::vector<SourceRef> sources = {{"S1", "first"}, {"s2", "lower"}, {"S1", "second"}};
  CitationCheck check = validate_citations("[S1] [s2]", sources);
  EXPECT_EQ(check.text, "[1]");
  EXPECT_EQ(check.cited, (std::vector<CitedSource>{{"S1", "first", 1}}));
  EXPECT_EQ(check.invalid, Strings{"S2"});
  EXPECT_EQ(check.uncited, Strings{"s2"});
}

}  // namespace
}  // namespace quillmere::prompt::citation
