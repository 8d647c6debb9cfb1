// The reranking step's own arithmetic: which hits are scored, the passages sent to the
// cross-encoder and how its scores raise the final scores. Creating the process-wide
// reranker and running it on the worker pool belong to the retrieval pass.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/hit.hpp"

namespace quillmere::retrieval::rerank {

inline constexpr size_t kPassageMaxChars = 2000;

// min(max(RERANK_CANDIDATES, 1), number of hits).
size_t candidate_count(size_t rerank_candidates, size_t hit_count);

// The chunk texts of the first `count` hits, each cut to kPassageMaxChars characters.
std::vector<std::string> passages(std::span<const SearchHit> hits, size_t count);

// Multiplies the final score of the first scores.size() hits by 1 + w × `weight`, w being the
// score's min-max position (0.5 for all when the scores are flat), then sorts all hits again.
// A score count other than `count` logs the mismatch and changes nothing. Returns the number
// of hits reranked (0 on a mismatch).
size_t apply_scores(std::vector<SearchHit>& hits, std::span<const float> scores, size_t count,
                    double weight);

// WARN "重排返回的分数条数与候选不一致，本次跳过" with want and got, target
// quillmere::retrieval::rerank.
void trace_score_count_mismatch(size_t want, size_t got);

}  // namespace quillmere::retrieval::rerank
