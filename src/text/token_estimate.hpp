// The system's one token estimate, needing no tokenizer: one token per CJK character
// plus one per started group of four other characters that are not white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmere::text {

// Kana and the CJK ideograph blocks, their extensions and compatibility forms.
bool is_cjk(char32_t cp);

// The estimate of a text that grows one character at a time.
class TokenTally {
 public:
  void add(char32_t cp);
  // Every character of a UTF-8 text.
  void add(std::string_view text);
  size_t tokens() const { return cjk_ + (other_ + 3) / 4; }

 private:
  size_t cjk_ = 0;
  size_t other_ = 0;
};

size_t estimate_tokens(std::string_view text);
size_t estimate_tokens(std::u32string_view chars);

// Number of leading characters of `chars` whose estimate stays within `budget`:
// characters are taken one at a time until the next would exceed it.
size_t fitting_prefix_length(std::u32string_view chars, size_t budget);

}  // namespace quillmere::text
