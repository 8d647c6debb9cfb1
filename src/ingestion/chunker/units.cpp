/*
 * Breaks a section into packing units, going finer only where needed. Blank lines divide it into
 * paragraphs; one within the maximum becomes a single unit, a longer one is cut at sentence ends,
 * and each sentence then goes through the budget splitter. Blank ranges yield no unit, so units
 * may have gaps between them, but they stay in body order.
 */
#include "ingestion/chunker/units.hpp"

#include "text/unicode.hpp"

namespace quillmere::ingestion::chunker {
namespace {

bool is_blank(std::u32string_view chars) {
  for (char32_t cp : chars)
    if (!text::is_white_space(cp)) return false;
  return true;
}

bool ends_sentence_at_once(char32_t cp) {
  return cp == U'\u3002' || cp == U'\uFF01' || cp == U'\uFF1B' || cp == U'\uFF1F';
}

bool is_ascii_sentence_mark(char32_t cp) {
  return cp == U'.' || cp == U'!' || cp == U'?';
}

// A paragraph above the maximum: sentence by sentence, each cut to the budget.
void sentence_units(const CharIndex& body, size_t start, size_t end, size_t max_tokens,
                    std::vector<TextUnit>& units) {
  // Offsets stay those of the body because the sentence's own start is passed on as the base.
  auto emit = [&](size_t from, size_t to) {
    std::u32string_view sentence = body.chars(from, to);
    if (!is_blank(sentence)) split_chars_by_budget(sentence, from, max_tokens, units);
  };
  size_t sentence_start = start;
  for (size_t i = start; i < end; ++i) {
    char32_t cp = body[i];
    // An ASCII mark needs white space or the paragraph's end after it, so "3.14" stays whole. "Hi.
    // Yo." gives "Hi." and " Yo.": the blank goes with the later sentence.
    bool ends = ends_sentence_at_once(cp) ||
                (is_ascii_sentence_mark(cp) && (i + 1 == end || text::is_white_space(body[i + 1])));
    if (!ends) continue;
    emit(sentence_start, i + 1);
    sentence_start = i + 1;
  }
  if (sentence_start < end) emit(sentence_start, end);
}

void paragraph_units(const CharIndex& body, size_t start, size_t end, size_t max_tokens,
                     std::vector<TextUnit>& units) {
  std::u32string_view paragraph = body.chars(start, end);
  if (is_blank(paragraph)) return;
  size_t tokens = text::estimate_tokens(paragraph);
  if (tokens <= max_tokens)
    units.push_back({start, end, tokens});
  else
    sentence_units(body, start, end, max_tokens, units);
}

}  // namespace

void section_units(const CharIndex& body, size_t start, size_t end, size_t max_tokens,
                   std::vector<TextUnit>& units) {
  size_t paragraph_start = start;
  for (size_t i = start; i + 1 < end;) {
    if (body[i] == U'\n' && body[i + 1] == U'\n') {
      paragraph_units(body, paragraph_start, i, max_tokens, units);
      // Skips both line feeds; since i + 1 < end, this cannot pass the end. Of three line feeds in
      // a row, the third opens the next paragraph.
      paragraph_start = i + 2;
      i = paragraph_start;
    } else {
      ++i;
    }
  }
  // The range is empty when the section ends in two line feeds; the blank check drops it.
  paragraph_units(body, paragraph_start, end, max_tokens, units);
}

void split_chars_by_budget(std::u32string_view chars, size_t base_offset, size_t budget,
                           std::vector<TextUnit>& units) {
  for (size_t pos = 0; pos < chars.size();) {
    size_t length = text::fitting_prefix_length(chars.substr(pos), budget);
    // Forces progress when not even one character fits; that unit may then exceed the budget.
    if (length == 0) length = 1;
    units.push_back({base_offset + pos, base_offset + pos + length,
                     text::estimate_tokens(chars.substr(pos, length))});
    pos += length;
  }
}

}  // namespace quillmere::ingestion::chunker
