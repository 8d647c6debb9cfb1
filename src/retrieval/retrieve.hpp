// The retrieval pass: from a question and its embedding to graded, expanded evidence with
// numbered evidence blocks. Reads the stores only; runs on the caller's thread (only the
// rerank scoring moves to a worker) and may run beside other passes.
#pragma once

#include <span>
#include <string_view>

#include "error.hpp"
#include "retrieval/outcome.hpp"
#include "retrieval/request.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval {

// What a retrieval reads: the settings and the three stores, borrowed for the call.
struct RetrievalSources {
  const config::Config& config;
  const storage::sqlite::DbPool& pool;
  const storage::vectors::VectorStore& vectors;
  const storage::text_index::Bm25Index& bm25;
};

// One pass and, when it found no evidence and the request, AUTO_RETRY_ENABLED and the plan
// allow it, a keyword-only pass with the question's keywords; the retry's outcome (with the
// first plan and `retried_query`) is returned only when it found evidence. Both passes count
// time from the one instant of the request. The embedding comes from the caller (retrieval
// never embeds). Any store error ends the call.
Result<RetrievalOutcome> retrieve(const RetrievalSources& sources, const RetrievalRequest& request,
                                  std::string_view question,
                                  std::span<const float> query_embedding);

// One pass: plan, recall, fuse, rows, name matches, filters, scores, rerank, relevance cut,
// grading, diversity, expansions and evidence blocks. Outside the archive view only active
// chunks are evidence: the ingest takes superseded chunks out of the vector table and the
// text index, and any still met (an ingest under way) are dropped at the row lookup like
// chunks whose row is gone.
Result<RetrievalOutcome> retrieve_once(const RetrievalSources& sources,
                                       const RetrievalRequest& request, std::string_view question,
                                       std::span<const float> query_embedding);

}  // namespace quillmere::retrieval
