// The stored vectors an ingest may use in place of the model's: those of an edited note's
// chunks whose embedding text did not change, found by the pipeline before it retires the
// old chunks and taken by the indexer for the new ones, by the new chunk's id. Kept in
// memory only: a run cut short in between embeds those chunks next time.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "providers/provider.hpp"

namespace quillmere::ingestion::indexer {

struct ReusableVectors {
  // At most this many floats are held (256 MiB); past it the chunks are embedded again.
  static constexpr size_t kMaxFloats = size_t{64} << 20;

  std::unordered_map<std::string, providers::Embedding> by_chunk_id;
  size_t floats = 0;

  bool full() const { return floats >= kMaxFloats; }
  void add(std::string chunk_id, providers::Embedding vector) {
    floats += vector.size();
    by_chunk_id.insert_or_assign(std::move(chunk_id), std::move(vector));
  }
};

}  // namespace quillmere::ingestion::indexer
