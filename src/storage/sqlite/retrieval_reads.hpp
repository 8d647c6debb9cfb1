// The chunk reads that only retrieval makes: the first chunks of notes whose names match
// the question, and the neighbours of a chunk within its note.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/rows.hpp"

namespace quillmere::storage::sqlite {

// The first active chunk of each active, not excluded document whose path or title contains
// any of `terms` (ASCII case ignored, as LIKE '%term%' compares), newest file first, at most
// `limit`. The names are scanned in memory (see document_names.hpp). No terms reads nothing.
Result<std::vector<ChunkDocRow>> name_matched_first_chunks(const DbPool& pool,
                                                           std::span<const std::string> terms,
                                                           std::int64_t limit);

// The active chunks of an active, not excluded document with `first_index` <= chunk_index
// <= `last_index`, except `except_index`, in chunk order.
Result<std::vector<ChunkDocRow>> neighbour_chunks(const DbPool& pool, std::string_view doc_id,
                                                  std::int64_t first_index, std::int64_t last_index,
                                                  std::int64_t except_index);

}  // namespace quillmere::storage::sqlite
