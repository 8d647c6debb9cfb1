// The reranking step of a retrieval pass: the best hits are scored by the process-wide
// cross-encoder on a worker thread and their final scores raised by its judgement.
#pragma once

#include <cstddef>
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

}  // namespace quillmere::retrieval::rerank
