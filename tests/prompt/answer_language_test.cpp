#include "prompt/answer_language.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmere::prompt {
namespace {

TEST(DetectAnswerLanguage, EnglishOnlyForAsciiLettersWithoutIdeographs) {
  struct Case {
    std::string_view question;
    bool english;
  };
  // clang-format off
  const Case cases[] = {
      {"what is RAG?", true},
      {"RAG 是什么", false},
      {"12345", false},
      {"", false},
      {"?! ... 42", false},
      {"Café", true},
      {"éàü", false},              // non-ASCII letters only
      {"カタカナ API", true},      // kana are not ideographs
      {"한국어 test", true},       // nor is Hangul
      {"「test」，ＡＢＣ", true},  // CJK punctuation and full-width forms neither
      {"ＡＢＣ", false},           // full-width letters are not ASCII letters
      {"x \u3400", false},         // extension A
      {"x \uF900", false},         // compatibility ideographs
      {"x \u9FFF", false},         // last of the main block
      {"x \u4DC0", true},          // hexagram symbol, between the ranges
      {"abc\xff", true},           // invalid bytes do not hide the letters
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.question));
    std::optional<std::string> lang = detect_answer_language(c.question);
    if (c.english) {
      EXPECT_EQ(lang, "en");
    } else {
      EXPECT_EQ(lang, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace quillmere::prompt
