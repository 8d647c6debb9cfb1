/*
 * Folds two hit lists into one with a single entry per chunk id. The first copy fixes the position
 * and the descriptive fields; later copies can only improve its recall values and scores.
 */
#include <cmath>

#include "retrieval/two_hop/hit_merge.hpp"

namespace quillmere::retrieval::two_hop {
namespace {

// Whether `other` should replace `held` when the better value is the smaller (or larger)
// one: a NaN never wins over a number.
template <class T>
bool better(T other, T held, bool smaller_wins) {
  // Comparisons with NaN are false, so without these checks a held NaN could never be replaced by
  // a number.
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(other)) return false;
    if (std::isnan(held)) return true;
  }
  return smaller_wins ? other < held : other > held;
}

template <class T>
void keep_better(std::optional<T>& held, const std::optional<T>& other, bool smaller_wins) {
  if (!other) return;
  if (!held || better(*other, *held, smaller_wins)) held = other;
}

void keep_larger(double& held, double other) {
  if (better(other, held, false)) held = other;
}

// Each value is judged on its own, so the result may mix both copies: ranks 3 and 1 give 1, scores
// 0.4 and 0.2 give 0.4.
void absorb(SearchHit& held, const SearchHit& other) {
  keep_better(held.vector_distance, other.vector_distance, true);
  keep_better(held.vector_rank, other.vector_rank, true);
  keep_better(held.bm25_score, other.bm25_score, false);
  keep_better(held.bm25_rank, other.bm25_rank, true);
  keep_larger(held.rrf_score, other.rrf_score);
  keep_larger(held.final_score, other.final_score);
}

}  // namespace

std::vector<SearchHit> merge_hits(std::span<const SearchHit> gathered,
                                  std::span<const SearchHit> more) {
  std::vector<SearchHit> merged;
  merged.reserve(gathered.size() + more.size());
  auto add = [&](const SearchHit& hit) {
    // Scans what is merged so far, so repeats inside one input list collapse too.
    for (SearchHit& held : merged) {
      if (held.chunk_id == hit.chunk_id) {
        absorb(held, hit);
        return;
      }
    }
    merged.push_back(hit);
  };
  for (const SearchHit& hit : gathered) add(hit);
  for (const SearchHit& hit : more) add(hit);
  return merged;
}

}  // namespace quillmere::retrieval::two_hop
