/*
 * Reads the answer language off the question's characters, decoding it one code point at a time. A
 * question with neither ideographs nor ASCII letters, such as "2024?", yields no language.
 */
#include "prompt/answer_language.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::prompt {
namespace {

// Kana, Hangul, CJK punctuation and full-width forms are deliberately not ideographs here.
bool is_cjk_ideograph(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

bool is_ascii_letter(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
}

}  // namespace

bool is_english(std::optional<std::string_view> lang) {
  return lang && text::ascii_lowercase(*lang) == "en";
}

std::optional<std::string> detect_answer_language(std::string_view question) {
  bool has_letter = false;
  for (size_t pos = 0; pos < question.size();) {
    char32_t cp = text::utf8::next(question, pos);
    // One ideograph settles the matter at once, so "What is 蒸馏" gives nullopt even though letters
    // came first.
    if (is_cjk_ideograph(cp)) return std::nullopt;
    has_letter = has_letter || is_ascii_letter(cp);
  }
  if (!has_letter) return std::nullopt;
  return "en";
}

}  // namespace quillmere::prompt
