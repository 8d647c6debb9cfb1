/*
 * Grades a whole list of hits and, separately, filters single hits, using the same thresholds. The
 * grade gathers the best scores over all hits first, then tries the rules from strongest to
 * weakest and returns at the first that holds. The filter looks at one hit at a time, so a hit can
 * survive the cut in a list graded as no evidence.
 */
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

// The keys are views of the hits' own doc_id strings, so the map must not outlive `hits`.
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
  // Scores of hits that hold none of the question's content words rest on its function
  // words: they never make it found, and a BM25 score of theirs is no evidence at all.
  float best_distance = std::numeric_limits<float>::infinity();
  // Infinity stands for "no such score": it fails the limit checks below, so a list without
  // distances or BM25 scores needs no separate case.
  float best_content_distance = best_distance;
  float best_content_bm25 = -std::numeric_limits<float>::infinity();
  bool holds_every_word = false;
  for (const SearchHit& hit : hits) {
    const bool on_content = hit.content_match != ContentMatch::NoWords;
    holds_every_word = holds_every_word || hit.content_match == ContentMatch::AllWords;
    if (hit.vector_distance && !std::isnan(*hit.vector_distance)) {
      best_distance = std::min(best_distance, *hit.vector_distance);
      if (on_content) best_content_distance = std::min(best_content_distance, *hit.vector_distance);
    }
    if (on_content && hit.bm25_score && !std::isnan(*hit.bm25_score))
      best_content_bm25 = std::max(best_content_bm25, *hit.bm25_score);
  }
  if (best_content_distance <= thresholds.vector_strong_max) return EvidenceStatus::Found;
  if (best_content_bm25 >= thresholds.bm25_strong_min) return EvidenceStatus::Found;
  for (const SearchHit& hit : hits)
    if (has_name_evidence(hit)) return EvidenceStatus::Found;
  if (holds_every_word) return EvidenceStatus::WeakEvidence;
  // With the default limits the midpoint is (0.71 + 0.9) / 2 = 0.805. The nearest hit need not be
  // one of the two that share a document, and it may hold no content word.
  const float midpoint = (thresholds.vector_strong_max + thresholds.vector_weak_max) * 0.5f;
  if (best_distance <= midpoint && two_hits_share_a_document(hits))
    return EvidenceStatus::WeakEvidence;
  // The distance and the BM25 score may come from different hits.
  if (best_distance <= thresholds.vector_weak_max && best_content_bm25 >= thresholds.bm25_weak_min)
    return EvidenceStatus::WeakEvidence;
  return EvidenceStatus::NoEvidence;
}

bool is_relevant(const SearchHit& hit, const EvidenceThresholds& thresholds) {
  // A distance counts even for a hit without content words, while a BM25 score does not. A NaN
  // score fails its comparison, so such a hit needs another ground to stay.
  return has_name_evidence(hit) || hit.content_match == ContentMatch::AllWords ||
         (hit.vector_distance && *hit.vector_distance <= thresholds.vector_weak_max) ||
         (hit.content_match != ContentMatch::NoWords && hit.bm25_score &&
          *hit.bm25_score >= thresholds.bm25_weak_min);
}

size_t cut_irrelevant(std::vector<SearchHit>& hits, const EvidenceThresholds& thresholds) {
  size_t before = hits.size();
  std::erase_if(hits, [&](const SearchHit& hit) { return !is_relevant(hit, thresholds); });
  return before - hits.size();
}

}  // namespace quillmere::retrieval
