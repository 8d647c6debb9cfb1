// SentencePiece models of the XLM-R family: the piece ids shifted by one so that
// <s>=0, <pad>=1, </s>=2 and <unk>=3, as the model's embedding table expects.
#pragma once

#include <filesystem>
#include <memory>

#include "error.hpp"
#include "providers/embedding/tokenizer/tokenizer.hpp"

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace quillmere::providers::embedding::tokenizer {

class XlmrSentencePieceTokenizer final : public Tokenizer {
 public:
  static Result<std::unique_ptr<XlmrSentencePieceTokenizer>> load(
      const std::filesystem::path& model_file);
  ~XlmrSentencePieceTokenizer() override;

  std::vector<int64_t> tokenize(std::string_view text, size_t limit) const override;
  const SpecialTokens& special() const override { return special_; }

 private:
  explicit XlmrSentencePieceTokenizer(std::unique_ptr<sentencepiece::SentencePieceProcessor> sp);

  std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
  SpecialTokens special_{.cls = 0, .sep = 2, .pad = 1, .xlmr_pairs = true};
};

}  // namespace quillmere::providers::embedding::tokenizer
