// Character classes and small word rules that the query readers of retrieval share:
// Unicode letters and numbers, full lower-casing, edge stripping and word splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.hpp"

namespace quillmere::retrieval {

using text::is_alphabetic;
using text::is_alphanumeric;
using text::lowercase;

bool is_ascii_alphanumeric(char32_t cp);

// The first and the last character of `s` (valid UTF-8); a blank when it is empty.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);

// A character of a script written without blanks between words (Chinese, kana, Thai, Lao,
// Khmer, Myanmar; and Hangul, whose particles attach to the word): a word may sit directly
// against others.
bool is_unspaced_script(char32_t cp);
// A letter, digit or combining mark of a script that separates its words by blanks: what
// continues the word beside it.
bool is_spaced_word_character(char32_t cp);

// `text` without the leading and trailing characters that are neither letters, digits or
// combining marks (of any script) nor one of `also_kept` (ASCII characters).
std::string_view strip_to_word(std::string_view text, std::string_view also_kept);

// The pieces of `text` between runs of Unicode white space; never empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// Drops every entry equal to the entry just before it.
void remove_adjacent_duplicates(std::vector<std::string>& items);

bool contains(std::string_view text, std::string_view part);

}  // namespace quillmere::retrieval
