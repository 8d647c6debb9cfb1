// Whether the hits hold an answer: the evidence grade and the relevance cut, both on the
// absolute scales of recall (squared Euclidean distance, BM25 score) and the name score.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "retrieval/hit.hpp"
#include "retrieval/planner/intent.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval {

// A name score from this bound on is evidence by itself.
inline constexpr double kNameEvidenceMin = 0.6;

// The defaults are those of the EVIDENCE_ settings (config/config.hpp). Distances are squared
// Euclidean between unit vectors, d = 2 - 2 cos, so 0.71 is a cosine similarity of about 0.65
// and 0.9 one of 0.55. BM25 scores are absolute (per-field BM25 with field boosts) and grow with
// the size of the knowledge base, so a hit holding every content word of the question is evidence
// whatever its score.
struct EvidenceThresholds {
  float vector_strong_max = 0.71f;  // distances: smaller is closer
  float vector_weak_max = 0.9f;
  float bm25_strong_min = 50.0f;  // BM25 scores: larger is better
  float bm25_weak_min = 25.5f;

  // The four EVIDENCE_ settings.
  static EvidenceThresholds from_config(const config::Config& config);
};

// Found: a strong distance or a strong BM25 score of a hit holding some of the question's
// content words, or a name match. WeakEvidence: a hit holding all of them (or the question
// as a phrase), a distance within the midpoint of the two vector limits with two hits of one
// document, or a weak distance together with a weak BM25 score of a hit holding some.
// NoEvidence otherwise (and for no hits). Hits never compared with the question's content
// words (ContentMatch::SomeWords) are graded by their scores alone.
EvidenceStatus assess_evidence(std::span<const SearchHit> hits,
                               const EvidenceThresholds& thresholds);

// A hit with a name-evidence score, all the question's content words, a distance within the
// weak vector limit, or some content words and a BM25 score at least the weak BM25 limit.
bool is_relevant(const SearchHit& hit, const EvidenceThresholds& thresholds);

// Keeps, in order, the relevant hits; returns how many were removed.
size_t cut_irrelevant(std::vector<SearchHit>& hits, const EvidenceThresholds& thresholds);

}  // namespace quillmere::retrieval
