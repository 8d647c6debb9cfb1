// Word segmentation for the full-text index: the one place that decides where the words of
// a text begin and end, shared by indexing and querying.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::text {

// Which cutting segment_words does; an index written under another one is rebuilt. Raise it
// whenever the output for any text changes.
inline constexpr int kSegmentationVersion = 2;

// Splits `text` into words and joins every token, whitespace and punctuation included, with
// one blank:
// - Chinese text is cut with the Chinese dictionary (precise mode, no statistical guessing
//   of unknown words); runs of ASCII letters and digits stay whole;
// - a run of letters, digits and combining marks of any other script written with blanks
//   (Latin with accents, Cyrillic, Greek, Arabic, Hebrew, Hangul, Devanagari, ...) stays one
//   word, together with ASCII letters and digits it touches;
// - Thai, Lao, Khmer, Myanmar and Japanese kana are cut into the words of the Unicode word
//   breaker's dictionaries.
// Never fails; the dictionary is loaded once per process on the first call and shared by
// all threads. Invalid UTF-8 is replaced by U+FFFD before segmenting.
std::string segment_words(std::string_view text);

// Loads the dictionary now, so that the first call of segment_words does not wait for it.
void load_segmenter();

// Where the dictionary was found: the compile-time default (the system's jieba package),
// else `share/quillmere/jieba/dict.txt` next to the executable's folder. Empty when neither
// exists; segmentation then treats every Chinese character as a word of its own.
const std::filesystem::path& segmenter_dictionary_path();

}  // namespace quillmere::text
