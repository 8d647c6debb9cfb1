// Helpers shared by the full-text index tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/text_index/bm25_index.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::storage::text_index::testing {

// Throws instead of returning a Result so that tests can initialise an index directly; GoogleTest
// reports an escaped exception as a failure.
inline Bm25Index open_index(const std::filesystem::path& folder, bool writable) {
  auto index = Bm25Index::open_or_create(folder, writable);
  if (!index) throw std::runtime_error(index.error().to_string());
  return std::move(*index);
}

// The ASSERT macros need a void function, and a failure leaves only this helper, not the calling
// test. All documents share a single commit and so become visible together.
inline void add_all(Bm25Index& index, const std::vector<Bm25Doc>& docs) {
  for (const auto& doc : docs) ASSERT_TRUE(index.upsert(doc)) << doc.chunk_id;
  ASSERT_TRUE(index.commit());
}

inline std::vector<std::string> ids(const std::vector<Bm25Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.chunk_id);
  return out;
}

// A failed search throws, so an empty list means that nothing matched.
inline std::vector<std::string> search_ids(const Bm25Index& index, std::string_view query,
                                           const Bm25SearchOptions& options = {},
                                           size_t limit = 40) {
  auto hits = index.search(query, limit, options);
  if (!hits) throw std::runtime_error(hits.error().to_string());
  return ids(*hits);
}

}  // namespace quillmere::storage::text_index::testing
