/*
 * Runs the vector and the keyword search of a retrieval pass and hands their errors to the caller.
 * With a phrase, the keyword search can run twice: first for chunks holding the phrase, then for
 * others to fill the places left.
 */
#include "retrieval/recall.hpp"

#include <algorithm>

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
  if (query.phrase.empty()) return index.search(query.text, limit, options);
  storage::text_index::Bm25SearchOptions holding = options;
  // The phrase is added to a copy, so the second search can run without it.
  holding.required_terms.push_back(query.phrase);
  auto verbatim = index.search_once(query.text, limit, holding);
  if (!verbatim) return fail(verbatim.error());
  if (verbatim->size() >= limit) return verbatim;
  auto others = index.search(query.text, limit, options);
  if (!others) return fail(others.error());
  std::vector<storage::text_index::Bm25Hit> hits = std::move(*verbatim);
  const size_t holding_count = hits.size();
  for (auto& hit : *others) {
    if (hits.size() >= limit) break;
    // The iterator is taken anew each round because push_back may reallocate `hits`.
    const auto held = hits.begin() + static_cast<std::ptrdiff_t>(holding_count);
    // The second search can return phrase holders again. With a limit of 10 and 3 holders, 10
    // results that include those 3 add the other 7.
    if (std::none_of(hits.begin(), held, [&](const auto& h) { return h.chunk_id == hit.chunk_id; }))
      hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace quillmere::retrieval
