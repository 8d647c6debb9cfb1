// Chinese word segmentation for the full-text index: the one place that decides where the
// words of a text begin and end, shared by indexing and querying.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::text {

// Splits `text` into words with the dictionary segmenter (precise mode, no statistical
// guessing of unknown words) and joins every token, whitespace and punctuation included,
// with one blank. Runs of ASCII letters and digits stay whole. Never fails; the dictionary
// is loaded once per process on the first call and shared by all threads. Invalid UTF-8
// is replaced by U+FFFD before segmenting.
std::string segment_words(std::string_view text);

// Loads the dictionary now, so that the first call of segment_words does not wait for it.
void load_segmenter();

// Where the dictionary was found: the compile-time default (the system's jieba package),
// else `share/quillmere/jieba/dict.txt` next to the executable's folder. Empty when neither
// exists; segmentation then treats every Chinese character as a word of its own.
const std::filesystem::path& segmenter_dictionary_path();

}  // namespace quillmere::text
