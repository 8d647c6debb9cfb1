#include "retrieval/evidence.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "config/config.hpp"

namespace quillmere::retrieval {
namespace {

bool has_name_evidence(const SearchHit& hit) {
  return hit.name_score >= kNameEvidenceMin;
}

bool two_hits_share_a_document(std::span<const SearchHit> hits) {
  std::unordered_map<std::string_view, size_t> per_doc;
  for (const SearchHit& hit : hits)
    if (++per_doc[hit.doc_id] >= 2) return true;
  return false;
}

}  // namespace

EvidenceThresholds EvidenceThresholds::from_config(const config::Config& config) {
  return EvidenceThresholds{config.evidence_vector_strong_max, config.evidence_vector_weak_max,
                            config.evidence_bm25_strong_min, config.evidence_bm25_weak_min};
}

EvidenceStatus assess_evidence(std::span<const SearchHit> hits,
                               const EvidenceThresholds& thresholds) {
  if (hits.empty()) return EvidenceStatus::NoEvidence;
  float best_distance = std::numeric_limits<float>::infinity();
  float best_bm25 = -std::numeric_limits<float>::infinity();
  for (const SearchHit& hit : hits) {
    if (hit.vector_distance && !std::isnan(*hit.vector_distance))
      best_distance = std::min(best_distance, *hit.vector_distance);
    if (hit.bm25_score && !std::isnan(*hit.bm25_score))
      best_bm25 = std::max(best_bm25, *hit.bm25_score);
  }
  if (best_distance <= thresholds.vector_strong_max) return EvidenceStatus::Found;
  if (best_bm25 >= thresholds.bm25_strong_min) return EvidenceStatus::Found;
  for (const SearchHit& hit : hits)
    if (has_name_evidence(hit)) return EvidenceStatus::Found;
  const float midpoint = (thresholds.vector_strong_max + thresholds.vector_weak_max) * 0.5f;
  if (best_distance <= midpoint && two_hits_share_a_document(hits))
    return EvidenceStatus::WeakEvidence;
  if (best_distance <= thresholds.vector_weak_max && best_bm25 >= thresholds.bm25_weak_min)
    return EvidenceStatus::WeakEvidence;
  return EvidenceStatus::NoEvidence;
}

size_t cut_irrelevant(std::vector<SearchHit>& hits, const EvidenceThresholds& thresholds) {
  size_t before = hits.size();
  std::erase_if(hits, [&](const SearchHit& hit) {
    bool relevant = has_name_evidence(hit) ||
                    (hit.vector_distance && *hit.vector_distance <= thresholds.vector_weak_max) ||
                    (hit.bm25_score && *hit.bm25_score >= thresholds.bm25_weak_min);
    return !relevant;
  });
  return before - hits.size();
}

}  // namespace quillmere::retrieval
