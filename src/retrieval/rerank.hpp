// The reranking step of a retrieval pass: the best hits are scored by the process-wide
// cross-encoder on a worker thread and their final scores raised by its judgement; with the
// step's own arithmetic (which hits are scored, the passages sent and how the scores count).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "providers/rerank/reranker.hpp"
#include "retrieval/hit.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval::rerank {

// With RERANK_ENABLED on, creates the process-wide reranker on first use and reranks the
// sorted hits with it; returns the number of hits reranked (0 when off, unavailable, without
// hits or on a score-count mismatch).
Result<size_t> rerank_hits(std::string_view question, std::vector<SearchHit>& hits,
                           const config::Config& config);

// The same with a given reranker: scores the first min(max(`candidates`, 1), hits) hits on a
// worker thread and applies the scores with `weight`. A reranker error passes unchanged; a
// worker that fails to complete is the Provider error "重排任务失败: {}".
Result<size_t> rerank_with(const providers::rerank::RerankProvider& reranker,
                           std::string_view question, std::vector<SearchHit>& hits,
                           size_t candidates, double weight);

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
