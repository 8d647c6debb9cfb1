// Cuts a note body into chunks of a few hundred estimated tokens along Markdown
// headings, paragraphs and sentences. A chunk's text is always exactly the body's
// characters in its range; offsets count Unicode scalar values of the body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/token_estimate.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::ingestion::chunker {

struct ChunkingOptions {
  size_t target_tokens = 380;     // close a chunk when the next unit would pass this
  size_t max_tokens = 450;        // largest unit; bounds overlap and merging
  size_t overlap_tokens = 60;     // trailing units repeated at the next chunk's start
  size_t min_tokens = 150;        // merge smaller chunks forward; 0 turns merging off
  size_t heading_max_chars = 80;  // longest heading text that counts as a heading

  static ChunkingOptions from_config(const config::Config& config);
};

struct ChunkDraft {
  std::string chunk_text;
  std::optional<std::string> heading_path;  // "A > B > C"; absent before the first heading
  size_t chunk_index = 0;
  size_t token_count = 0;
  size_t start_char = 0;
  size_t end_char = 0;  // one past the last character

  bool operator==(const ChunkDraft&) const = default;
};

// An atom of packing: a character range of the body and its estimate.
struct TextUnit {
  size_t start = 0;
  size_t end = 0;
  size_t tokens = 0;

  bool operator==(const TextUnit&) const = default;
};

std::vector<ChunkDraft> chunk_markdown(std::string_view body, const ChunkingOptions& options);

// Covers `text` with consecutive pieces, each as long as the budget allows (a single
// character when not even one fits), appending them as units offset by `base_offset`.
void split_by_token_budget(std::string_view text, size_t base_offset, size_t budget,
                           std::vector<TextUnit>& units);

}  // namespace quillmere::ingestion::chunker
