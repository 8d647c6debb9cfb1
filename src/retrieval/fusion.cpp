/*
 * Merges two ranked recall lists into one by summing reciprocal ranks. rrf_fuse runs add_list once
 * per list over a shared map, so a chunk found by both lists gathers both contributions in one
 * candidate, then sorts the result. Raw distances and keyword scores are only carried along and
 * never enter the sum.
 */
#include "retrieval/fusion.hpp"

#include <algorithm>
#include <unordered_set>

#include "retrieval/scoring.hpp"

namespace quillmere::retrieval {
namespace {

using Candidates = std::unordered_map<std::string_view, FusedCandidate>;

// The map's keys are views into the callers' entries, whose text must outlive the map; each
// candidate owns its copy of the id.
template <class Mark>
void add_list(std::span<const RecallEntry> list, double weight, double k, Candidates& candidates,
              Mark mark) {
  std::unordered_set<std::string_view> seen;
  size_t position = 0;
  for (const RecallEntry& entry : list) {
    ++position;
    // Position has already advanced, so for a, a, b with weight 1 and k 60, a gains 1/61 once and
    // b gains 1/63.
    if (!seen.insert(entry.chunk_id).second) continue;
    FusedCandidate& candidate = candidates[entry.chunk_id];
    if (candidate.chunk_id.empty()) candidate.chunk_id = std::string(entry.chunk_id);
    mark(candidate, position, entry.value);
    candidate.rrf_score += weight / (static_cast<double>(position) + k);
  }
}

}  // namespace

std::vector<FusedCandidate> rrf_fuse(std::span<const RecallEntry> vector_list,
                                     std::span<const RecallEntry> keyword_list,
                                     double vector_weight, double keyword_weight, double k) {
  Candidates candidates;
  add_list(vector_list, vector_weight, k, candidates,
           [](FusedCandidate& c, size_t position, float distance) {
             c.vector_rank = position;
             c.vector_distance = distance;
           });
  add_list(keyword_list, keyword_weight, k, candidates,
           [](FusedCandidate& c, size_t position, float score) {
             c.bm25_rank = position;
             c.bm25_score = score;
           });
  std::vector<FusedCandidate> fused;
  fused.reserve(candidates.size());
  for (auto& [id, candidate] : candidates) fused.push_back(std::move(candidate));
  // The map yields candidates in no fixed order; the tie-break on chunk id makes the result
  // repeatable.
  std::stable_sort(fused.begin(), fused.end(), rrf_order);
  return fused;
}

bool rrf_order(const FusedCandidate& a, const FusedCandidate& b) {
  return ranks_before(a.rrf_score, a.chunk_id, b.rrf_score, b.chunk_id);
}

void carry_recall(const FusedCandidate& candidate, SearchHit& hit) {
  hit.vector_rank = candidate.vector_rank;
  hit.vector_distance = candidate.vector_distance;
  hit.bm25_rank = candidate.bm25_rank;
  hit.bm25_score = candidate.bm25_score;
  hit.rrf_score = candidate.rrf_score;
  hit.final_score = candidate.rrf_score;
}

}  // namespace quillmere::retrieval
