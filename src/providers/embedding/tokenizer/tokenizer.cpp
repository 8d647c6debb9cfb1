/*
 * Frames token ids with the special tokens of the model family and cuts them to fit the window.
 * The subclass supplies the bare ids and the special ids; the framing here is common to both
 * families.
 */
#include "providers/embedding/tokenizer/tokenizer.hpp"

#include <algorithm>

namespace quillmere::providers::embedding::tokenizer {

Encoding Tokenizer::encode(std::string_view text, size_t max_len) const {
  const SpecialTokens& s = special();
  // The guard keeps the unsigned subtraction from wrapping; a max_len of 2 or less still gives the
  // two special tokens.
  std::vector<int64_t> body = tokenize(text, max_len > 2 ? max_len - 2 : 0);
  Encoding out;
  out.ids.reserve(body.size() + 2);
  out.ids.push_back(s.cls);
  out.ids.insert(out.ids.end(), body.begin(), body.end());
  out.ids.push_back(s.sep);
  out.type_ids.assign(out.ids.size(), 0);
  return out;
}

Encoding Tokenizer::encode_pair(std::string_view first, std::string_view second,
                                size_t max_len) const {
  const SpecialTokens& s = special();
  const size_t specials = s.xlmr_pairs ? 4 : 3;
  const size_t budget = max_len > specials ? max_len - specials : 0;
  std::vector<int64_t> a = tokenize(first, budget);
  std::vector<int64_t> b = tokenize(second, budget);
  // With max_len 12 and three specials the budget is 9, so the halves are 5 and 4. Sides of 7 and
  // 3 become 6 and 3; sides of 7 and 8 become 5 and 4.
  if (a.size() + b.size() > budget) {
    // Longest first, one token at a time, ties cut from the second text.
    const size_t half_up = budget - budget / 2, half_down = budget / 2;
    if (a.size() <= half_down) {
      b.resize(budget - a.size());
    } else if (b.size() <= half_down) {
      a.resize(budget - b.size());
    } else {
      a.resize(std::min(a.size(), half_up));
      b.resize(budget - a.size());
    }
  }
  Encoding out;
  out.ids.reserve(a.size() + b.size() + specials);
  out.ids.push_back(s.cls);
  out.ids.insert(out.ids.end(), a.begin(), a.end());
  out.ids.push_back(s.sep);
  if (s.xlmr_pairs) out.ids.push_back(s.sep);
  const size_t first_len = out.ids.size();
  out.ids.insert(out.ids.end(), b.begin(), b.end());
  out.ids.push_back(s.sep);
  out.type_ids.assign(out.ids.size(), 0);
  // Type 1 starts right after the first separator and includes the closing one.
  if (!s.xlmr_pairs) std::fill(out.type_ids.begin() + first_len, out.type_ids.end(), 1);
  return out;
}

}  // namespace quillmere::providers::embedding::tokenizer
