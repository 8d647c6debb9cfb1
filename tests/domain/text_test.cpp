/*
 * Covers UTF-8 repair and counting, trimming, and both kinds of lower-casing. Offsets and counts
 * are in code points, while the strings themselves stay UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::text {
namespace {

TEST(Utf8, LossyDecodingFollowsMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  for (const auto& [in, out] : {
           Case{"plain", "plain"}, Case{"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
           Case{"a\xFF"
                "b",
                "a\xEF\xBF\xBD"
                "b"},
           Case{"\xE4\xB8", "\xEF\xBF\xBD"},                              // truncated 3-byte form
           Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
           Case{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
       }) {
    // Each maximal invalid part becomes one U+FFFD: a truncated but valid start gives one, while
    // the three surrogate bytes give three.
    EXPECT_EQ(utf8::to_valid_lossy(in), out);
  }
  // The bytes are 1 + 3 + 4, yet only three code points.
  EXPECT_EQ(utf8::char_count("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), 3u);
  // Character 2 is the z, which follows 1 + 3 bytes.
  EXPECT_EQ(utf8::byte_offset_of_char("a\xE4\xB8\xADz", 2), 4u);
}

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(trim("\xE3\x80\x80 x y\xE2\x80\xA8\n"), "x y");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  // U+200B (zero width space) is not White_Space.
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(ascii_lowercase("AbC\xC3\x84"), "abc\xC3\x84");
}

}  // namespace
}  // namespace quillmere::text

namespace quillmere::text {
namespace {

TEST(Unicode, LettersNumbersAndFullLowerCasing) {
  EXPECT_TRUE(is_alphanumeric(U'中'));
  EXPECT_TRUE(is_alphanumeric(U'\u2460'));  // circled digit one: category No
  EXPECT_TRUE(is_alphanumeric(U'7'));
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_FALSE(is_alphanumeric(U'\u3002'));  // ideographic full stop
  // The last sigma becomes the word-final form, so lower-casing depends on context and cannot work
  // one character at a time.
  EXPECT_EQ(lowercase("ÄÖÜ Straße ΣΑΣ"), "äöü straße σας");
  EXPECT_EQ(lowercase("MiXeD"), "mixed");
}

}  // namespace
}  // namespace quillmere::text
