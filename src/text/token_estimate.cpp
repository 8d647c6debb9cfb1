/*
 * Estimates token counts by feeding code points one at a time into a TokenTally, which counts CJK
 * characters and other visible ones separately. UTF-8 input is decoded on the way.
 */
#include "text/token_estimate.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::text {

bool is_cjk(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FA1F);
}

void TokenTally::add(char32_t cp) {
  if (is_cjk(cp))
    ++cjk_;
  else if (!text::is_white_space(cp))
    ++other_;
}

void TokenTally::add(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) add(text::utf8::next(text, pos));
}

size_t estimate_tokens(std::string_view text) {
  TokenTally tally;
  tally.add(text);
  return tally.tokens();
}

size_t estimate_tokens(std::u32string_view chars) {
  TokenTally tally;
  for (char32_t cp : chars) tally.add(cp);
  return tally.tokens();
}

// The estimate never falls as characters are added, so the first overrun ends the search. With
// budget 2, "abcdefghi" gives 8: the ninth letter makes (9 + 3) / 4 = 3.
size_t fitting_prefix_length(std::u32string_view chars, size_t budget) {
  TokenTally tally;
  for (size_t i = 0; i < chars.size(); ++i) {
    TokenTally next = tally;
    next.add(chars[i]);
    if (next.tokens() > budget) return i;
    tally = next;
  }
  return chars.size();
}

}  // namespace quillmere::text
