// The chunk reads that only retrieval makes: the first chunks of notes whose names match
// the question, the neighbours of a chunk within its note, and the whole of short notes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/rows.hpp"

namespace quillmere::storage::sqlite {

// How well a document's names match a search, from its path and title lower-cased
// (fold_case); 0 or less: not at all.
using NameRank = std::function<double(std::string_view folded_path, std::string_view folded_title)>;

// The first active chunk, without its vector, of each of the at most `limit` active, not
// excluded documents whose path or title contains any of `terms` (case ignored in every script
// that has it) and that `rank` ranks above 0: the highest ranks first, equal ranks
// newest file first. Every named document is ranked, from the names held in memory (see
// document_names.hpp). No terms reads nothing.
Result<std::vector<ChunkDocRow>> name_matched_first_chunks(const DbPool& pool,
                                                           std::span<const std::string> terms,
                                                           std::int64_t limit,
                                                           const NameRank& rank);

// The active chunks, with their vectors, of an active, not excluded document with `first_index` <=
// chunk_index
// <= `last_index`, except `except_index`, in chunk order.
Result<std::vector<ChunkDocRow>> neighbour_chunks(const DbPool& pool, std::string_view doc_id,
                                                  std::int64_t first_index, std::int64_t last_index,
                                                  std::int64_t except_index);

// The active chunks, without their vectors, of each listed document that is active, not
// excluded and has at most `max_chunks` active chunks, in chunk order; the other documents
// are absent. One snapshot of the file.
Result<std::unordered_map<std::string, std::vector<ChunkDocRow>>> short_document_chunks(
    const DbPool& pool, std::span<const std::string> doc_ids, std::uint64_t max_chunks);

}  // namespace quillmere::storage::sqlite
