// Reciprocal rank fusion of the vector and the keyword recall lists, and the step that
// turns fused candidates with their stored rows into hits.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "retrieval/hit.hpp"

namespace quillmere::retrieval {

struct FusedCandidate {
  std::string chunk_id;
  std::optional<size_t> vector_rank;  // 1-based position of the chunk's first vector entry
  std::optional<float> vector_distance;
  std::optional<size_t> bm25_rank;  // 1-based position of its first keyword entry
  std::optional<float> bm25_score;
  double rrf_score = 0.0;

  bool operator==(const FusedCandidate&) const = default;
};

// One entry of a recall list as fusion sees it: the distance of a vector hit or the score
// of a keyword hit.
struct RecallEntry {
  std::string_view chunk_id;
  float value = 0.0f;
};

// Each distinct chunk id of either list becomes one candidate that gains
// weight / (position + k) per list; repeated ids use up their positions. Ordered by
// rrf_order.
std::vector<FusedCandidate> rrf_fuse(std::span<const RecallEntry> vector_list,
                                     std::span<const RecallEntry> keyword_list,
                                     double vector_weight, double keyword_weight, double k);

// The same over the stores' own hit lists (entries with `chunk_id` and `distance`, and with
// `chunk_id` and `score`).
template <class VectorHits, class KeywordHits>
std::vector<FusedCandidate> rrf_fuse(const VectorHits& vector_hits, const KeywordHits& keyword_hits,
                                     double vector_weight, double keyword_weight, double k) {
  std::vector<RecallEntry> vectors, keywords;
  vectors.reserve(vector_hits.size());
  keywords.reserve(keyword_hits.size());
  for (const auto& hit : vector_hits) vectors.push_back({hit.chunk_id, hit.distance});
  for (const auto& hit : keyword_hits) keywords.push_back({hit.chunk_id, hit.score});
  return rrf_fuse(std::span<const RecallEntry>(vectors), std::span<const RecallEntry>(keywords),
                  vector_weight, keyword_weight, k);
}

// Greater fused score first; equal or incomparable scores by chunk id bytes.
bool rrf_order(const FusedCandidate& a, const FusedCandidate& b);

// Copies a candidate's ranks, recall values and fused score (as rrf and final score).
void carry_recall(const FusedCandidate& candidate, SearchHit& hit);

// The hits of the fused candidates that still have a stored row, in fused order; rows are
// the storage layer's chunk-and-document rows keyed by chunk id.
template <class Row>
std::vector<SearchHit> rows_to_new_hits(std::span<const FusedCandidate> candidates,
                                        const std::unordered_map<std::string, Row>& rows) {
  std::vector<SearchHit> hits;
  if (rows.empty()) return hits;
  hits.reserve(candidates.size());
  for (const FusedCandidate& candidate : candidates) {
    auto row = rows.find(candidate.chunk_id);
    if (row == rows.end()) continue;
    hits.push_back(SearchHit::from_row(row->second));
    carry_recall(candidate, hits.back());
  }
  return hits;
}

}  // namespace quillmere::retrieval
