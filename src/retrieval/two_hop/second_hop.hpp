// Retrieval with a second hop: one retrieval pass and, when its evidence is weak, follow-up
// queries whose candidates are merged into the first pass's before the evidence is cut,
// graded, selected, expanded and numbered again.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "providers/provider.hpp"
#include "retrieval/outcome.hpp"
#include "retrieval/request.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval::two_hop {

// One retrieval of a query with its embedding: retrieval::retrieve over the stores.
using RetrievalPass = std::function<Result<RetrievalOutcome>(
    std::string_view query, std::span<const float> embedding, const RetrievalRequest& request)>;

// retrieval::retrieve over these stores; they must outlive the returned function.
RetrievalPass retrieval_pass(const storage::sqlite::DbPool& pool, const config::Config& config,
                             const storage::vectors::VectorStore& vectors,
                             const storage::text_index::Bm25Index& bm25);

// The first pass's outcome, or, when it is WeakEvidence, TWO_HOP_ENABLED is on, an embedder
// is given and there are follow-up queries, the outcome rebuilt from the merged candidates.
// Once the second hop has started, any failure (embedding, a follow-up pass, neighbour
// expansion) fails the call.
Result<RetrievalOutcome> second_hop(const RetrievalPass& retrieve, std::string_view query,
                                    std::span<const float> embedding,
                                    const storage::sqlite::DbPool& pool,
                                    const config::Config& config, const RetrievalRequest& request,
                                    const providers::EmbeddingProvider* embedder);

// The outcome of the merged candidates (first pass's first, in merge order): relevance cut,
// grade, diversity selection, neighbour expansion and evidence blocks; plan, retried query
// and the recall, fusion, tag and rerank counters stay the first pass's.
Result<RetrievalOutcome> rebuild_outcome(RetrievalOutcome first, std::vector<SearchHit> merged,
                                         std::span<const float> embedding,
                                         const storage::sqlite::DbPool& pool,
                                         const config::Config& config,
                                         const RetrievalRequest& request);

}  // namespace quillmere::retrieval::two_hop
