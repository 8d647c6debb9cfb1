/*
 * Extracts the literal terms and the # tags of a question. Exact terms are pooled from two scans
 * of the same text, one for quoted phrases and one for ASCII words, and keep their case. Tags are
 * read word by word and lower-cased.
 */
#include <algorithm>

#include "retrieval/planner/rules.hpp"
#include "retrieval/text_rules.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval::planner {
namespace {

constexpr size_t kMinAsciiWord = 3;
constexpr size_t kMinTagChars = 2;
constexpr size_t kMaxTagChars = 40;

bool opens_quote(char32_t cp) {
  return cp == U'"' || cp == U'\u201C' || cp == U'\u300C' || cp == U'\u300E';
}
bool closes_quote(char32_t cp) {
  return cp == U'"' || cp == U'\u201D' || cp == U'\u300D' || cp == U'\u300F';
}
bool is_ascii_word_char(char c) {
  return is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

void add_quoted_phrases(std::string_view q, std::vector<std::string>& terms) {
  bool open = false;
  size_t start = 0;
  for (size_t pos = 0; pos < q.size();) {
    size_t here = pos;
    char32_t cp = text::utf8::next(q, pos);
    // The straight quote is in both sets, so `open` decides its role. Any closing form ends a
    // phrase, whichever form began it, and a phrase that is never closed adds nothing.
    if (!open && opens_quote(cp)) {
      open = true;
      start = pos;
    } else if (open && closes_quote(cp)) {
      open = false;
      std::string_view phrase = text::trim(q.substr(start, here - start));
      if (!phrase.empty()) terms.emplace_back(phrase);
    }
  }
}

// A run of ASCII letters that a letter or mark of a spaced script continues ("mog" of "mogą",
// "urz" of "urządzeniach") is a piece of a word, not a word; beside Chinese or kana it is one.
bool is_piece_of_word(std::string_view q, size_t begin, size_t end) {
  return is_spaced_word_character(last_char(q.substr(0, begin))) ||
         is_spaced_word_character(first_char(q.substr(end)));
}

void add_ascii_words(std::string_view q, std::vector<std::string>& terms) {
  for (size_t pos = 0; pos < q.size();) {
    size_t end = pos;
    while (end < q.size() && is_ascii_word_char(q[end])) ++end;
    // Dots, hyphens and underscores belong to a run, so "v2.1" stays one term of four bytes, while
    // "AI" is too short.
    if (end - pos >= kMinAsciiWord && !is_piece_of_word(q, pos, end))
      terms.emplace_back(q.substr(pos, end - pos));
    // Stepping by single bytes works because no byte of a multi-byte UTF-8 character is an ASCII
    // character.
    pos = end == pos ? pos + 1 : end;
  }
}

bool has_alphabetic(std::string_view s) {
  for (size_t pos = 0; pos < s.size();)
    if (is_alphabetic(text::utf8::next(s, pos))) return true;
  return false;
}

}  // namespace

std::vector<std::string> read_exact_terms(std::string_view q) {
  std::vector<std::string> terms;
  add_quoted_phrases(q, terms);
  add_ascii_words(q, terms);
  // std::unique removes only neighbours, so sorting must come first. A quoted "API" is found by
  // both scans and is left once.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::vector<std::string> read_tags(std::string_view q) {
  std::vector<std::string> tags;
  for (std::string_view word : split_white_space(q)) {
    if (!word.starts_with('#')) continue;
    std::string tag = lowercase(strip_to_word(word.substr(1), "-/_"));
    // Length is counted in characters after stripping: 向量 takes six bytes but is two characters
    // and just reaches the minimum.
    size_t chars = text::utf8::char_count(tag);
    if (chars < kMinTagChars || chars > kMaxTagChars || !has_alphabetic(tag)) continue;
    // Tags are compared after lower-casing, so #API and #api give one entry.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace quillmere::retrieval::planner
