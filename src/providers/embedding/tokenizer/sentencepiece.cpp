/*
 * Wraps a SentencePiece processor and renumbers its piece ids for XLM-R models. Loading builds the
 * processor from a file, and tokenizing encodes the text, maps the unknown piece separately and
 * shifts the rest.
 */
#include "providers/embedding/tokenizer/sentencepiece.hpp"

#include <fmt/format.h>
#include <sentencepiece_processor.h>

#include "text/utf8.hpp"

namespace quillmere::providers::embedding::tokenizer {
namespace {

constexpr int64_t kUnkId = 3;
constexpr int64_t kPieceOffset = 1;

}  // namespace

XlmrSentencePieceTokenizer::XlmrSentencePieceTokenizer(
    std::unique_ptr<sentencepiece::SentencePieceProcessor> sp)
    : processor_(std::move(sp)) {}

// Defined where the processor's type is complete; the header only forward-declares it.
XlmrSentencePieceTokenizer::~XlmrSentencePieceTokenizer() = default;

Result<std::unique_ptr<XlmrSentencePieceTokenizer>> XlmrSentencePieceTokenizer::load(
    const std::filesystem::path& model_file) {
  auto processor = std::make_unique<sentencepiece::SentencePieceProcessor>();
  const auto status = processor->Load(model_file.string());
  if (!status.ok()) {
    return fail(Error::provider(
        fmt::format("cannot load {}: {}", display_path(model_file), status.ToString())));
  }
  return std::unique_ptr<XlmrSentencePieceTokenizer>(
      new XlmrSentencePieceTokenizer(std::move(processor)));
}

std::vector<int64_t> XlmrSentencePieceTokenizer::tokenize(std::string_view text,
                                                          size_t limit) const {
  std::vector<int> pieces;
  // The library gets valid UTF-8, with bad bytes replaced. A failed encoding counts as a text
  // without tokens.
  if (!processor_->Encode(text::utf8::to_valid_lossy(text), &pieces).ok()) pieces.clear();
  std::vector<int64_t> ids;
  ids.reserve(std::min(pieces.size(), limit));
  const int unk = processor_->unk_id();
  for (int piece : pieces) {
    if (ids.size() == limit) break;
    // Piece 5 becomes 6. The unknown piece needs its own case: a processor that numbers it 0 would
    // otherwise have it shifted to 1, the pad id.
    ids.push_back(piece == unk ? kUnkId : piece + kPieceOffset);
  }
  return ids;
}

}  // namespace quillmere::providers::embedding::tokenizer
