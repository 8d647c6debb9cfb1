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
#include "retrieval/retrieve.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval::two_hop {

// One retrieval of a query with its embedding: retrieval::retrieve over the stores.
using RetrievalPass = std::function<Result<RetrievalOutcome>(
    const RetrievalRequest& request, std::string_view query, std::span<const float> embedding)>;

// retrieval::retrieve over these sources; the stores must outlive the returned function.
RetrievalPass retrieval_pass(const RetrievalSources& sources);

// What the second hop reads and calls besides the request: the retrieval pass, the pool and
// settings the merged outcome is rebuilt over, and the embedder of the follow-up queries
// (none: no second hop).
struct HopSources {
  const RetrievalPass& retrieve;
  const storage::sqlite::DbPool& pool;
  const config::Config& config;
  const providers::EmbeddingProvider* embedder = nullptr;
};

// The first pass's outcome, or, when it is WeakEvidence, TWO_HOP_ENABLED is on, an embedder
// is given and there are follow-up queries, the outcome rebuilt from the merged candidates.
// Once the second hop has started, any failure (embedding, a follow-up pass, neighbour
// expansion) fails the call.
Result<RetrievalOutcome> second_hop(const HopSources& sources, const RetrievalRequest& request,
                                    std::string_view query, std::span<const float> embedding);

// The outcome of the merged candidates (first pass's first, in merge order): relevance cut,
// grade, diversity selection, neighbour expansion and evidence blocks; plan, retried query
// and the recall, fusion, tag and rerank counters stay the first pass's.
Result<RetrievalOutcome> rebuild_outcome(const HopSources& sources, const RetrievalRequest& request,
                                         RetrievalOutcome first, std::vector<SearchHit> merged,
                                         std::span<const float> embedding);

}  // namespace quillmere::retrieval::two_hop
