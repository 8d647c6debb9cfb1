// Turns texts into model inputs: token ids with the model family's special tokens,
// cut to the input window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace quillmere::providers::embedding::tokenizer {

// The longest input any supported model takes, special tokens included.
inline constexpr size_t kMaxInputTokens = 512;

struct Encoding {
  std::vector<int64_t> ids;
  std::vector<int64_t> type_ids;  // 0 for the first text, 1 for the second of a pair (BERT)
};

// How a model family frames its inputs.
struct SpecialTokens {
  int64_t cls = 0;
  int64_t sep = 0;
  int64_t pad = 0;
  // BERT: [CLS] a [SEP] b [SEP] with type ids 0/1; XLM-R: <s> a </s></s> b </s>, all type 0.
  bool xlmr_pairs = false;
};

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // The ids of `text` without special tokens. Stops after `limit` ids.
  virtual std::vector<int64_t> tokenize(std::string_view text, size_t limit) const = 0;
  virtual const SpecialTokens& special() const = 0;

  // [CLS] text [SEP], cut to `max_len` ids.
  Encoding encode(std::string_view text, size_t max_len = kMaxInputTokens) const;
  // The pair framed as the family does; the longer side is cut first until it fits.
  Encoding encode_pair(std::string_view first, std::string_view second,
                       size_t max_len = kMaxInputTokens) const;
};

// Reads the tokenizer of a model folder: sentencepiece.bpe.model (XLM-R family), else
// tokenizer.json (WordPiece), else vocab.txt.
Result<std::unique_ptr<Tokenizer>> load_tokenizer(const std::filesystem::path& folder);

}  // namespace quillmere::providers::embedding::tokenizer
