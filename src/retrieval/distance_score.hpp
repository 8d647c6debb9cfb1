// The score shown for a vector distance wherever a source or a hit is reported: to agents, in
// the window's source cards and in their replies.
#pragma once

#include <algorithm>

namespace quillmere::retrieval {

// 1 − d clamped to [0, 1], in single precision. Distances are squared Euclidean between unit
// vectors (d = 2 − 2 cos, retrieval/evidence.hpp), so this is 2 cos − 1 clamped, not the
// cosine: a cosine of 0.5 or less scores 0. Replies still carry it under the key
// "similarity" ("vector_similarity" in the agent's structured result).
inline float one_minus_distance(float vector_distance) {
  return std::clamp(1.0f - vector_distance, 0.0f, 1.0f);
}

}  // namespace quillmere::retrieval
