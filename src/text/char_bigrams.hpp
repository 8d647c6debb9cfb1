// Character bigrams of Han and kana: the index terms that let a run of these scripts be found
// however the dictionary cut it into words, since the cut depends on the text around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::text {

// Han ideographs (with the compatibility and supplementary planes), hiragana and katakana
// (with the prolonged sound mark and the half-width forms).
bool is_han_or_kana(char32_t cp);

// The maximal runs of Han and kana characters in `text`, in order.
std::vector<std::string_view> han_kana_runs(std::string_view text);

struct CharBigram {
  std::string text;  // the two characters
  size_t begin = 0;  // byte offset of the first character in the analysed text
  size_t end = 0;    // byte offset after the second
};

// The overlapping bigrams of the Han and kana runs of a text that segment_words produced:
// two such characters with nothing or a single blank between them were neighbours in the
// text before it was cut into words, since the segmenter puts one blank between its tokens
// and keeps the text's own white space as tokens of their own. In order of their first
// character.
std::vector<CharBigram> segmented_bigrams(std::string_view segmented);

// A segmented text with the blanks the segmenter put between two Han or kana characters taken
// out again, so that a run of the text before segmenting is found in it as it stood.
std::string join_segmented_runs(std::string_view segmented);

}  // namespace quillmere::text
