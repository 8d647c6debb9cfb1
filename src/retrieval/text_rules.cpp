/*
 * Small text helpers for classifying code points, trimming and splitting. They decode UTF-8 one
 * character at a time, so cuts fall between characters, and the string views they return point
 * into the caller's text, which must outlive them.
 */
#include "retrieval/text_rules.hpp"

#include <algorithm>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval {

bool is_unspaced_script(char32_t cp) {
  return (cp >= 0x0E00 && cp <= 0x0EFF) ||  // Thai, Lao
         (cp >= 0x1000 && cp <= 0x109F) ||  // Myanmar
         (cp >= 0x1780 && cp <= 0x17FF) ||  // Khmer
         (cp >= 0x3040 && cp <= 0x30FF) ||  // kana
         (cp >= 0x3400 && cp <= 0x9FFF) ||  // CJK ideographs
         (cp >= 0xAC00 && cp <= 0xD7AF) ||  // Hangul syllables (particles attach)
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

bool is_spaced_word_character(char32_t cp) {
  return text::is_word_character(cp) && !is_unspaced_script(cp);
}

// Empty text yields a space, so callers can test the edge of a string without a separate case.
char32_t first_char(std::string_view s) {
  size_t pos = 0;
  return s.empty() ? U' ' : text::utf8::next(s, pos);
}

char32_t last_char(std::string_view s) {
  if (s.empty()) return U' ';
  // Steps back over continuation bytes to the lead byte: for C3 A9 it moves from A9 to C3 and
  // decodes both.
  size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return first_char(s.substr(start));
}

bool is_ascii_alphanumeric(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

std::string_view strip_to_word(std::string_view text, std::string_view also_kept) {
  auto kept = [&](char32_t cp) {
    return text::is_word_character(cp) ||
           (cp < 0x80 && also_kept.find(static_cast<char>(cp)) != std::string_view::npos);
  };
  size_t begin = 0;
  while (begin < text.size()) {
    size_t pos = begin;
    if (kept(text::utf8::next(text, pos))) break;
    begin = pos;
  }
  size_t end = begin;
  // `end` moves only past kept characters, so inner ones stay and trailing ones fall away:
  // "(C++)," with "+" kept gives "C++". If nothing is kept, the result is empty.
  for (size_t pos = begin; pos < text.size();) {
    if (kept(text::utf8::next(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t here = pos;
    if (text::is_white_space(text::utf8::next(text, pos))) {
      // A run of white space adds no empty pieces: "a  b" gives "a" and "b".
      if (here > start) pieces.push_back(text.substr(start, here - start));
      start = pos;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

void remove_adjacent_duplicates(std::vector<std::string>& items) {
  // Only neighbours are compared: a, a, b, a becomes a, b, a.
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

bool contains(std::string_view text, std::string_view part) {
  // An empty `part` is found in any text.
  return text.find(part) != std::string_view::npos;
}

}  // namespace quillmere::retrieval
