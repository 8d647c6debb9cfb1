/*
 * Formats recall scores for the text report and for JSON, each with its own mark for a missing
 * value.
 */
#include "mcp/engine_tools/search_scores.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quillmere::mcp::engine_tools {
namespace {

constexpr const char* kNoScore = "\u2014";

}  // namespace

float vector_similarity(float distance) {
  // A distance of 0.158 gives 0.842; one above 1 gives 0, and one slightly below 0 gives 1.
  return std::clamp(1.0f - distance, 0.0f, 1.0f);
}

std::string similarity_text(std::optional<float> distance) {
  if (!distance) return kNoScore;
  return fmt::format("{:.3f}", vector_similarity(*distance));
}

std::string bm25_text(std::optional<float> score) {
  if (!score) return kNoScore;
  return fmt::format("{:.1f}", *score);
}

Json score_json(double score) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(score)) return nullptr;
  return score;
}

Json score_json(std::optional<float> score) {
  if (!score) return nullptr;
  return score_json(static_cast<double>(*score));
}

}  // namespace quillmere::mcp::engine_tools
