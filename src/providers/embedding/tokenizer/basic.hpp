// The BERT basic tokenizer: text clean-up, CJK characters split into words of their
// own, lower-casing and accent stripping, and splitting on white space and punctuation.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillmere::providers::embedding::tokenizer {

struct BasicOptions {
  bool clean_text = true;
  bool split_cjk = true;
  bool lowercase = true;
  bool strip_accents = true;  // BERT strips accents whenever it lower-cases
};

// Calls `word` with each word of `text` (UTF-8; invalid bytes read as U+FFFD, which the
// clean-up drops), in order. The view is valid only during the call.
void basic_tokenize(std::string_view text, const BasicOptions& options,
                    const std::function<void(std::string_view)>& word);

// BERT's character classes, exposed for the table tests.
bool is_cjk_ideograph(char32_t cp);
bool is_bert_punctuation(char32_t cp);

}  // namespace quillmere::providers::embedding::tokenizer
