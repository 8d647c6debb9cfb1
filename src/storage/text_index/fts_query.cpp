/*
 * Turns questions and required terms into phrases of analysed terms and writes them as an FTS5
 * match expression. Text is segmented first, then cut at quotation marks and white space, and the
 * bigram terms are added last. ParsedQuery lists its phrases in the order its expression names
 * them, and the two must stay in step because ranking finds phrases by number.
 */
#include "storage/text_index/fts_query.hpp"

#include "storage/text_index/analyser.hpp"
#include "text/segment.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::storage::text_index {
namespace {

Phrase terms_of(std::string_view text) {
  Phrase terms;
  for (auto& token : analyse(text)) terms.push_back(std::move(token.term));
  return terms;
}

void add_words(std::string_view text, std::vector<Phrase>& out) {
  size_t pos = 0;
  size_t word_start = 0;
  auto flush = [&](size_t end) {
    if (end > word_start) {
      if (auto terms = terms_of(text.substr(word_start, end - word_start)); !terms.empty()) {
        out.push_back(std::move(terms));
      }
    }
  };
  while (pos < text.size()) {
    size_t here = pos;
    // next moves pos past the character, so here is where the white space begins and pos where the
    // next word may start; a run of spaces gives empty words, which flush drops.
    if (text::is_white_space(text::utf8::next(text, pos))) {
      flush(here);
      word_start = pos;
    }
  }
  flush(text.size());
}

}  // namespace

bool is_bigram_phrase(const Phrase& phrase) {
  return phrase.size() == 1 && is_bigram_term(phrase.front());
}

void append_phrase(std::string& out, const Phrase& phrase) {
  out += '"';
  for (size_t i = 0; i < phrase.size(); ++i) {
    if (i) out += ' ';
    out += phrase[i];  // analysed terms hold letters and digits only, bigrams their mark
  }
  out += '"';
}

std::vector<Phrase> question_phrases(std::string_view question) {
  std::string segmented = text::segment_words(question);
  std::string_view rest = segmented;
  std::vector<Phrase> phrases;
  while (!rest.empty()) {
    // For red "big cat" sun, red is added as a word, big cat as one phrase, and the loop goes on
    // with sun. Without a closing mark the whole rest is read as words.
    size_t open = rest.find('"');
    size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
    if (close == std::string_view::npos) {
      add_words(rest, phrases);
      break;
    }
    add_words(rest.substr(0, open), phrases);
    if (auto terms = terms_of(rest.substr(open + 1, close - open - 1)); !terms.empty()) {
      phrases.push_back(std::move(terms));
    }
    rest.remove_prefix(close + 1);
  }
  for (std::string& term : bigram_terms(segmented)) phrases.push_back({std::move(term)});
  return phrases;
}

Phrase required_phrase(std::string_view term) {
  std::string cleaned;
  for (char c : term) {
    if (c != '"' && c != '\\') cleaned += c;
  }
  std::string_view trimmed = text::trim(cleaned);
  if (trimmed.empty()) return {};
  return terms_of(text::segment_words(trimmed));
}

std::vector<const Phrase*> ParsedQuery::phrases() const {
  std::vector<const Phrase*> all;
  for (const auto& p : any_of) all.push_back(&p);
  for (const auto& p : required) all.push_back(&p);
  return all;
}

// Words red and blue with required sun give ("red" OR "blue") AND "sun". AND binds tighter than OR
// in FTS5, so without the parentheses red alone would match. Required phrases without any question
// phrase give an empty expression.
std::string ParsedQuery::match_expression() const {
  if (any_of.empty()) return {};
  std::string out = "(";
  for (size_t i = 0; i < any_of.size(); ++i) {
    if (i) out += " OR ";
    append_phrase(out, any_of[i]);
  }
  out += ')';
  for (const auto& phrase : required) {
    out += " AND ";
    append_phrase(out, phrase);
  }
  return out;
}

}  // namespace quillmere::storage::text_index
