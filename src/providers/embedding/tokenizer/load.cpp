/*
 * Chooses the tokenizer implementation by which known file a model folder holds and returns it
 * behind the common interface.
 */
#include <fmt/format.h>

#include "providers/embedding/tokenizer/sentencepiece.hpp"
#include "providers/embedding/tokenizer/tokenizer.hpp"
#include "providers/embedding/tokenizer/wordpiece.hpp"

namespace quillmere::providers::embedding::tokenizer {

Result<std::unique_ptr<Tokenizer>> load_tokenizer(const std::filesystem::path& folder) {
  // Each loader yields a Result over its own class; this passes the error on or moves the pointer
  // to the base type.
  auto widen = [](auto loaded) -> Result<std::unique_ptr<Tokenizer>> {
    if (!loaded) return fail(loaded.error());
    return std::unique_ptr<Tokenizer>(std::move(*loaded));
  };
  std::error_code ec;
  // Order matters when several files exist, and the first one found is final: if it fails to load,
  // its error is returned and the later files are not tried.
  if (std::filesystem::is_regular_file(folder / "sentencepiece.bpe.model", ec))
    return widen(XlmrSentencePieceTokenizer::load(folder / "sentencepiece.bpe.model"));
  if (std::filesystem::is_regular_file(folder / "tokenizer.json", ec))
    return widen(WordPieceTokenizer::from_tokenizer_json(folder / "tokenizer.json"));
  if (std::filesystem::is_regular_file(folder / "vocab.txt", ec))
    return widen(WordPieceTokenizer::from_vocab_txt(folder / "vocab.txt"));
  return fail(Error::provider(
      fmt::format("{} has no tokenizer (sentencepiece.bpe.model, tokenizer.json or vocab.txt)",
                  display_path(folder))));
}

}  // namespace quillmere::providers::embedding::tokenizer
