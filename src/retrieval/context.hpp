// The numbered evidence blocks ([S1], [S2], …) the prompt quotes and the source cards
// that tie each number to its chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "retrieval/hit.hpp"
#include "retrieval/source_card.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval {

struct ContextOptions {
  size_t max_tokens = 0;     // token budget of the text; 0 = unlimited
  size_t title_chars = 120;  // most title characters shown in a block

  // CONTEXT_MAX_TOKENS and EMBED_TITLE_CHARS.
  static ContextOptions from_config(const config::Config& config);
};

struct EvidenceContext {
  std::string text;                 // the blocks that fit, trailing white space removed
  std::vector<SourceCard> sources;  // one per block in `text`, in block order
  size_t omitted = 0;               // hits whose block did not fit the budget

  bool operator==(const EvidenceContext&) const = default;
};

// One block per hit in list order while the blocks fit the budget; the first block is
// always taken. A block keeps its hit's position as its number, so numbers may have gaps.
EvidenceContext build_context(std::span<const SearchHit> hits, const ContextOptions& options);

// The UTC date of the instant as %Y-%m-%d; empty when it has none.
std::string format_source_time(int64_t epoch_ms);

}  // namespace quillmere::retrieval
