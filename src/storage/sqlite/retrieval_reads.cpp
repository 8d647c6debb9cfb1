#include "storage/sqlite/retrieval_reads.hpp"

#include "storage/sqlite/chunk_join.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

// Only active, never excluded documents qualify, so the stored lifecycle is read as is.
// CROSS JOIN makes SQLite walk the documents and test their names first, then find each
// matching document's first chunk by index; left to itself it walks every active chunk and
// runs the subquery for each (tens of milliseconds at 10k chunks, ten times that at 100k).
constexpr std::string_view kNameMatchHead =
    "SELECT c.*, d.source_title, d.source_path, d.source_uri, d.source_type, "
    "d.knowledge_stage, d.importance, d.expire_at, d.tags, d.lifecycle AS doc_lifecycle, "
    "d.file_mtime_ms AS doc_mtime_ms FROM documents d CROSS JOIN chunks c ON c.doc_id = d.doc_id "
    "WHERE c.lifecycle = 'active' AND d.lifecycle = 'active' AND d.excluded_reason IS NULL AND "
    "c.chunk_index = (SELECT MIN(c2.chunk_index) FROM chunks c2 WHERE c2.doc_id = c.doc_id AND "
    "c2.lifecycle = 'active') AND (";

}  // namespace

Result<std::vector<ChunkDocRow>> name_matched_first_chunks(const DbPool& pool,
                                                           std::span<const std::string> patterns,
                                                           std::int64_t limit) {
  if (patterns.empty()) return std::vector<ChunkDocRow>{};
  // Two placeholders per pattern; the patterns themselves are only ever bound.
  std::string sql(kNameMatchHead);
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) sql += " OR ";
    // LIKE already ignores ASCII case, which is all SQLite's lower() folds: lower() on
    // each side would only cost a copy of every path and title.
    sql += "d.source_path LIKE ? OR d.source_title LIKE ?";
  }
  sql += ") ORDER BY d.file_mtime_ms DESC LIMIT ?";
  return with_connection(pool, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
    auto statement = c.prepare(sql);
    if (!statement) return fail(statement.error());
    int parameter = 0;
    for (const std::string& pattern : patterns) {
      for (int twice = 0; twice < 2; ++twice) {
        if (auto bound = statement->bind(++parameter, pattern); !bound) return fail(bound.error());
      }
    }
    if (auto bound = statement->bind(++parameter, limit); !bound) return fail(bound.error());
    return collect_rows(*statement, ChunkDocRow::from_row);
  });
}

Result<std::vector<ChunkDocRow>> neighbour_chunks(const DbPool& pool, std::string_view doc_id,
                                                  std::int64_t first_index, std::int64_t last_index,
                                                  std::int64_t except_index) {
  std::string sql(kChunkDocSelect);
  sql +=
      " WHERE c.doc_id = ? AND c.chunk_index BETWEEN ? AND ? AND c.chunk_index <> ? AND "
      "c.lifecycle = 'active' AND d.lifecycle = 'active' AND d.excluded_reason IS NULL ORDER BY "
      "c.chunk_index";
  return fetch_all(pool, sql, ChunkDocRow::from_row, doc_id, first_index, last_index, except_index);
}

}  // namespace quillmere::storage::sqlite
