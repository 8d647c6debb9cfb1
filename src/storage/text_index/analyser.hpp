// The standard analyser of the full-text index: the one rule that turns a (segmented)
// text into index terms, used for indexed texts and query words alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::storage::text_index {

struct AnalysedToken {
  std::string term;  // lower-cased
  size_t begin = 0;  // byte range in the analysed text
  size_t end = 0;
  // At the position of the token before it: a bigram, which adds nothing to a field's length.
  bool colocated = false;
};

// Bigram terms begin with this character, which no word term holds, so that a bigram never
// meets a word of the same two characters.
inline constexpr char kBigramMark = '#';

// The term of two Han or kana characters.
std::string bigram_term(std::string_view bigram);
bool is_bigram_term(std::string_view term);

// Tokens longer than this many bytes (before lower-casing) are not indexed.
inline constexpr size_t kMaxTermBytes = 39;

// Cuts `text` at every character that is neither Unicode Alphabetic nor Numeric nor a
// combining mark (so that vowel signs, viramas and accents stay in their word), drops
// tokens of more than kMaxTermBytes bytes and lower-cases the rest (full Unicode lower case).
std::vector<AnalysedToken> analyse(std::string_view text);

// What an indexed (segmented) text's field holds: the tokens of `analyse` and, each after the
// word its first character is in, the bigram terms of the text's Han and kana runs
// (text::segmented_bigrams).
std::vector<AnalysedToken> analyse_with_bigrams(std::string_view text);

// The bigram terms of a segmented text, in order, each once.
std::vector<std::string> bigram_terms(std::string_view text);

// Re-analyses terms that `analyse` already produced (the words of a built query): the same
// cut and lower case, without the length limit, so that a lower-cased term that grew past
// it still meets the indexed term. A bigram term stays whole.
std::vector<AnalysedToken> reanalyse_terms(std::string_view text);

}  // namespace quillmere::storage::text_index
