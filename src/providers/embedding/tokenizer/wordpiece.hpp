// BERT WordPiece: the basic tokenizer's words cut into the longest vocabulary pieces,
// continuation pieces carrying the "##" prefix; a word that cannot be covered is [UNK].
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error.hpp"
#include "providers/embedding/tokenizer/basic.hpp"
#include "providers/embedding/tokenizer/tokenizer.hpp"

namespace quillmere::providers::embedding::tokenizer {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocabulary = std::unordered_map<std::string, int64_t, StringHash, std::equal_to<>>;

struct WordPieceSettings {
  BasicOptions basic;
  std::string unk_token = "[UNK]";
  std::string continuing_prefix = "##";
  size_t max_input_chars_per_word = 100;
};

class WordPieceTokenizer final : public Tokenizer {
 public:
  // Fails when the vocabulary lacks [UNK], [CLS], [SEP] or [PAD].
  static Result<std::unique_ptr<WordPieceTokenizer>> create(Vocabulary vocabulary,
                                                            WordPieceSettings settings);
  // One token a line; the line number is the id. [UNK] and the BERT defaults.
  static Result<std::unique_ptr<WordPieceTokenizer>> from_vocab_txt(
      const std::filesystem::path& file);
  // A tokenizer.json with a WordPiece model and (optionally) a BertNormalizer.
  static Result<std::unique_ptr<WordPieceTokenizer>> from_tokenizer_json(
      const std::filesystem::path& file);

  std::vector<int64_t> tokenize(std::string_view text, size_t limit) const override;
  const SpecialTokens& special() const override { return special_; }

 private:
  WordPieceTokenizer(Vocabulary vocabulary, WordPieceSettings settings, SpecialTokens special,
                     int64_t unk)
      : vocabulary_(std::move(vocabulary)),
        settings_(std::move(settings)),
        special_(special),
        unk_(unk) {}
  void add_word(std::string_view word, std::vector<int64_t>& out) const;

  Vocabulary vocabulary_;
  WordPieceSettings settings_;
  SpecialTokens special_;
  int64_t unk_;
};

}  // namespace quillmere::providers::embedding::tokenizer
