// Neighbour expansion: the chunks just before and after each vector-recalled hit that
// continue its passage and still relate to the question, inserted right after the hit; with
// its own arithmetic (similarity of stored vectors, the code-block continuation rule and the
// score a neighbour must beat).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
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

// Cosine of two vectors in 32-bit floats; 0 for different or zero lengths and for a
// squared norm of at most 2^-23.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// Whether a chunk text ends inside an open code block (an odd number of "```").
bool ends_inside_code_block(std::string_view chunk_text);

// 1 − distance, at least 0 (0 for NaN): how relevant a vector-recalled parent is.
float parent_relevance(float vector_distance);

// Whether a neighbour with query similarity `q` and parent similarity `c` is taken:
// q − λ(1 − c) > γ × parent relevance.
bool passes_expansion_score(float q, float c, float lambda, float gamma, float parent_relevance);

}  // namespace quillmere::retrieval::expand
