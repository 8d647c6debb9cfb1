// Builds the FTS5 query of one search from a question and required terms. The query text
// is always produced here from analysed terms, each inside its own quoted phrase, so no
// input can change the query's structure or make it fail to parse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::storage::text_index {

// The terms of one phrase, in order; a phrase of one term is a plain word.
using Phrase = std::vector<std::string>;

struct ParsedQuery {
  std::vector<Phrase> any_of;    // the question's words and quoted phrases: one must match
  std::vector<Phrase> required;  // every one must match

  // Every phrase in the order the match expression names them.
  std::vector<const Phrase*> phrases() const;
  // Empty when nothing can match (the question yields no term).
  std::string match_expression() const;
};

// A phrase of one bigram term.
bool is_bigram_phrase(const Phrase& phrase);

// Appends the phrase to a match expression as one quoted FTS5 phrase.
void append_phrase(std::string& out, const Phrase& phrase);

// Segments the question and reads it leniently: text between quotation marks is a phrase,
// every other whitespace-separated word is a phrase of the terms the analyser cuts it into;
// words without terms and an unclosed quotation mark are ignored. The bigram terms of its Han
// and kana runs follow, each a phrase of its own.
std::vector<Phrase> question_phrases(std::string_view question);

// A required term as a phrase: quotation marks and backslashes removed, trimmed, segmented
// and analysed. Empty when nothing is left.
Phrase required_phrase(std::string_view term);

}  // namespace quillmere::storage::text_index
