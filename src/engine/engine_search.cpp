/*
 * Embeds the query and hands vector and text to hybrid retrieval under one read lock, so a reindex
 * cannot replace the stores in between.
 */
#include "engine/engine.hpp"
#include "engine/parts.hpp"
#include "engine/query_embedding.hpp"
#include "retrieval/retrieve.hpp"

namespace quillmere::engine {

Result<retrieval::RetrievalOutcome> Engine::search(const SearchRequest& request) const {
  return with_parts([&](const EngineParts& parts) -> Result<retrieval::RetrievalOutcome> {
    auto embedding = embed_query(parts.embedder, request.query);
    // A failed embedding fails the search; keywords alone are not tried.
    if (!embedding) return fail(embedding.error());
    return retrieval::retrieve({*config_, parts.pool, parts.vector_store, *parts.bm25},
                               request.retrieval, request.query, *embedding);
  });
}

}  // namespace quillmere::engine
