/*
 * Scans UTF-8 text once to cut it into lower-cased words with byte offsets, and can weave in
 * marked two-character terms from the segmented text. Indexing and querying must agree on these
 * rules, since a changed cut or mark no longer meets terms already stored.
 */
#include "storage/text_index/analyser.hpp"

#include <algorithm>

#include "text/char_bigrams.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::storage::text_index {
namespace {

using text::is_word_character;

// `start` is npos between words. "Ab, cd" gives "ab" at 0 to 2 and "cd" at 4 to 6: the comma
// flushes the first word, the space finds nothing open, and the final flush closes the second.
std::vector<AnalysedToken> cut(std::string_view text, size_t max_bytes) {
  std::vector<AnalysedToken> tokens;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  auto flush = [&](size_t end) {
    // The limit counts the original bytes, so with 39 a 39-byte word stays and a 40-byte one is
    // dropped. A limit of npos drops nothing.
    if (start != std::string_view::npos && end - start <= max_bytes) {
      tokens.push_back({text::lowercase(text.substr(start, end - start)), start, end});
    }
    start = std::string_view::npos;
  };
  while (pos < text.size()) {
    size_t here = pos;
    if (is_word_character(text::utf8::next(text, pos))) {
      if (start == std::string_view::npos) start = here;
    } else {
      flush(here);
    }
  }
  flush(text.size());
  return tokens;
}

}  // namespace

std::vector<AnalysedToken> analyse(std::string_view text) {
  return cut(text, kMaxTermBytes);
}

std::string bigram_term(std::string_view bigram) {
  std::string term(1, kBigramMark);
  term += bigram;
  return term;
}

bool is_bigram_term(std::string_view term) {
  return term.starts_with(kBigramMark);
}

std::vector<AnalysedToken> analyse_with_bigrams(std::string_view text) {
  const std::vector<AnalysedToken> words = analyse(text);
  const std::vector<text::CharBigram> bigrams = text::segmented_bigrams(text);
  if (bigrams.empty()) return words;
  std::vector<AnalysedToken> tokens;
  tokens.reserve(words.size() + bigrams.size());
  auto bigram = bigrams.begin();
  for (const AnalysedToken& word : words) {
    tokens.push_back(word);
    // Both lists run in text order, so one forward pass merges them.
    for (; bigram != bigrams.end() && bigram->begin < word.end; ++bigram)
      tokens.push_back({bigram_term(bigram->text), bigram->begin, bigram->end, true});
  }
  // What is left starts at or after the end of the last kept word, or no word was kept.
  for (; bigram != bigrams.end(); ++bigram)
    tokens.push_back({bigram_term(bigram->text), bigram->begin, bigram->end, true});
  return tokens;
}

std::vector<std::string> bigram_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (const text::CharBigram& bigram : text::segmented_bigrams(text)) {
    std::string term = bigram_term(bigram.text);
    // The linear search keeps the order of first appearance.
    if (std::find(terms.begin(), terms.end(), term) == terms.end())
      terms.push_back(std::move(term));
  }
  return terms;
}

std::vector<AnalysedToken> reanalyse_terms(std::string_view text) {
  // The mark is no word character, so cut() would strip it and turn the bigram into an ordinary
  // word.
  if (is_bigram_term(text)) return {{std::string(text), 0, text.size()}};
  return cut(text, std::string_view::npos);
}

}  // namespace quillmere::storage::text_index
