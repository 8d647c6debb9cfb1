// Neighbour expansion: the chunks just before and after each vector-recalled hit that
// continue its passage and still relate to the question, inserted right after the hit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "error.hpp"
#include "retrieval/hit.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval::expand {

// With EXPANSION_ENABLED on, a query vector and hits: inserts, after each input hit, at most
// EXPANSION_MAX_PER_PARENT neighbours within EXPANSION_RADIUS that pass the expansion score
// (or continue an open code block), never a chunk already listed. Returns how many were
// inserted. On an error `hits` is left exactly as it was.
Result<size_t> expand_neighbors(std::span<const float> query_vector,
                                const storage::sqlite::DbPool& pool, std::vector<SearchHit>& hits,
                                const config::Config& config);

}  // namespace quillmere::retrieval::expand
