// The text a chunk is embedded from: a short context prefix (document title and the
// innermost heading levels), a line feed and the chunk text, kept within the embedding
// model's token budget. Used only for the embedding; never stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::config {
struct Config;
}

namespace quillmere::ingestion::indexer {

struct EmbeddingTextLimits {
  size_t title_chars = 120;   // most title characters kept (then "…")
  size_t heading_chars = 80;  // most heading characters kept, cut at the front; 0 = none
  size_t heading_levels = 2;  // innermost heading levels used (0 acts as 1)
  size_t max_tokens = 512;    // budget of the whole text

  static EmbeddingTextLimits from_config(const config::Config& config);
};
using EmbeddingTextOptions = EmbeddingTextLimits;

// The three fields of a chunk row that the embedding text is made of.
struct EmbeddingSource {
  std::string_view source_title;
  std::optional<std::string_view> heading_path;  // levels joined by " > "
  std::string_view chunk_text;
};

std::string embedding_text(const EmbeddingSource& chunk, const EmbeddingTextLimits& limits);

// The same for any chunk row with these three fields (the indexer's ChunkDocRow).
template <class Row>
requires requires(const Row& row) {
  row.source_title;
  row.heading_path.has_value();
  row.chunk_text;
}
std::string embedding_text(const Row& row, const EmbeddingTextLimits& limits) {
  std::optional<std::string_view> heading;
  if (row.heading_path) heading = *row.heading_path;
  return embedding_text(EmbeddingSource{row.source_title, heading, row.chunk_text}, limits);
}

}  // namespace quillmere::ingestion::indexer
