// The two recalls of a retrieval pass: the chunks nearest to the query vector in the
// vector table and the chunks best matching the question's words in the BM25 index.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "error.hpp"
#include "retrieval/plan_merge.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::retrieval {

// At most `limit` chunks by squared Euclidean distance, nearest first; empty without a
// vector table. Errors of the store pass unchanged.
Result<std::vector<storage::vectors::VectorHit>> vector_recall(
    const storage::vectors::VectorStore& store, std::span<const float> query_vector, size_t limit);

// At most `limit` chunks for the query, best first (the index drops the required terms
// itself when they leave nothing); with a phrase, the chunks holding it come first, best
// first, then the others. A limit of 0 recalls nothing.
Result<std::vector<storage::text_index::Bm25Hit>> keyword_recall(
    const storage::text_index::Bm25Index& index, const KeywordQuery& query, size_t limit);

}  // namespace quillmere::retrieval
