// Neighbour expansion's own arithmetic: similarity of stored vectors, the code-block
// continuation rule and the score a neighbour must beat. Reading the neighbour rows belongs
// to the retrieval pass.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quillmere::retrieval::expand {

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
