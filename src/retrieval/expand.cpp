#include "retrieval/expand.hpp"

#include <cmath>
#include <limits>

namespace quillmere::retrieval::expand {

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0.0f, norm_a = 0.0f, norm_b = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  constexpr float kTiny = std::numeric_limits<float>::epsilon();
  if (norm_a <= kTiny || norm_b <= kTiny) return 0.0f;
  return dot / (std::sqrt(norm_b) * std::sqrt(norm_a));
}

bool ends_inside_code_block(std::string_view chunk_text) {
  size_t fences = 0;
  for (size_t at = chunk_text.find("```"); at != std::string_view::npos;
       at = chunk_text.find("```", at + 3))
    ++fences;
  return fences % 2 == 1;
}

float parent_relevance(float vector_distance) {
  float relevance = 1.0f - vector_distance;
  return std::isnan(relevance) || relevance < 0.0f ? 0.0f : relevance;
}

bool passes_expansion_score(float q, float c, float lambda, float gamma, float parent_relevance) {
  return q - lambda * (1.0f - c) > gamma * parent_relevance;
}

}  // namespace quillmere::retrieval::expand
