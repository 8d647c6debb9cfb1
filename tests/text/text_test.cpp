#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    EXPECT_EQ(utf8::to_valid_lossy(in), out);
  }
  EXPECT_EQ(utf8::char_count("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(utf8::byte_offset_of_char("a\xE4\xB8\xADz", 2), 4u);
}

// Validity agrees with decoding: a text is valid exactly when no replacement character comes
// out of it that was not written as one. Every string of up to four bytes drawn from the
// edges of each byte range is checked alone and inside ASCII runs (the eight-byte path).
TEST(Utf8, ValidityAgreesWithDecoding) {
  const std::string kEdges =
      "a\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xEC\xED\xEE\xEF\xF0\xF1\xF3\xF4"
      "\xF5\xFF";
  auto decodes = [](const std::string& text) {
    for (size_t pos = 0; pos < text.size();) {
      const size_t start = pos;
      if (utf8::next(text, pos) == utf8::kReplacement &&
          text.compare(start, pos - start, "\xEF\xBF\xBD") != 0)
        return false;
    }
    return true;
  };
  std::vector<std::string> texts = {""};
  for (size_t length = 1, first = 0; length <= 4; ++length) {
    const size_t last = texts.size();
    for (size_t i = first; i < last; ++i)
      for (char byte : kEdges) texts.push_back(texts[i] + byte);
    first = last;
  }
  for (const std::string& bytes : texts) {
    for (const std::string& text : {bytes, "abcdefgh" + bytes + "abcdefghi"})
      ASSERT_EQ(utf8::is_valid(text), decodes(text)) << ::testing::PrintToString(text);
  }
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
  EXPECT_EQ(lowercase("ÄÖÜ Straße ΣΑΣ"), "äöü straße σας");
  EXPECT_EQ(lowercase("MiXeD"), "mixed");
}

}  // namespace
}  // namespace quillmere::text
