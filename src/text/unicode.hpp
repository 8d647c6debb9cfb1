// Small Unicode text rules shared across modules: white space, trimming, ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::text {

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// A to Z become a to z; every other byte stays.
std::string ascii_lowercase(std::string_view s);

// Full Unicode lower-casing, independent of any locale.
std::string lowercase(std::string_view s);

// The Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// Alphabetic, or a number (general category N: decimal digit, letter number, other number).
bool is_alphanumeric(char32_t cp);
// A combining mark that belongs to the letter before it (general category Mn or Mc, the
// variation selectors excepted): vowel signs, viramas, tone marks, accents.
bool is_combining_mark(char32_t cp);
// A character that a word of any script is made of: alphanumeric or a combining mark.
bool is_word_character(char32_t cp);

bool is_blank(std::string_view s);

// The byte offsets after each word of `s` as the Unicode word breaker finds them (with its
// dictionaries for Thai, Lao, Khmer, Myanmar and Japanese), ascending, ending with
// s.size(); just s.size() when the breaker's data cannot be loaded. `s` must be valid UTF-8.
std::vector<size_t> word_boundaries(std::string_view s);

// The longest prefix of `s` of at most `max_chars` scalar values that ends between two
// grapheme clusters (user-perceived characters), so that no base letter loses its marks
// and no emoji sequence is split: for cutting snippets and previews. Empty when the first
// cluster alone is longer.
std::string_view leading_clusters(std::string_view s, size_t max_chars);

}  // namespace quillmere::text
