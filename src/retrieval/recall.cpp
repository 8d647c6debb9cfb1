#include "retrieval/recall.hpp"

namespace quillmere::retrieval {

Result<std::vector<storage::vectors::VectorHit>> vector_recall(
    const storage::vectors::VectorStore& store, std::span<const float> query_vector, size_t limit) {
  auto exists = store.table_exists();
  if (!exists) return fail(exists.error());
  if (!*exists) return std::vector<storage::vectors::VectorHit>{};
  return store.search(query_vector, limit);
}

Result<std::vector<storage::text_index::Bm25Hit>> keyword_recall(
    const storage::text_index::Bm25Index& index, const KeywordQuery& query, size_t limit) {
  if (limit == 0) return std::vector<storage::text_index::Bm25Hit>{};
  storage::text_index::Bm25SearchOptions options{
      .required_terms = query.required_terms,
      .title_boost = query.title_boost,
      .heading_boost = query.heading_boost,
      .exhaustive = false,
  };
  return index.search(query.text, limit, options);
}

}  // namespace quillmere::retrieval
