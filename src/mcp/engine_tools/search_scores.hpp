// How a search hit's recall scores are shown: the vector similarity derived from the
// distance, fixed-decimal texts with an em dash for a missing score, and JSON numbers.
#pragma once

#include <optional>
#include <string>

#include "mcp/json_text.hpp"

namespace quillmere::mcp::engine_tools {

// 1 − distance, clamped to 0…1, in single precision.
float vector_similarity(float distance);

// The similarity with three decimals ("0.842"), or "—" without a distance.
std::string similarity_text(std::optional<float> distance);
// The BM25 score with one decimal ("12.7"), or "—" without one.
std::string bm25_text(std::optional<float> score);

// The score widened to double precision; null when absent or not a finite number.
Json score_json(std::optional<float> score);
Json score_json(double score);

}  // namespace quillmere::mcp::engine_tools
