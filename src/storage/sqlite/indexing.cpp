#include "storage/sqlite/indexing.hpp"

#include <algorithm>

#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

constexpr std::string_view kPendingChunks = R"sql(
SELECT c.*, d.source_title, d.source_path, d.source_uri, d.source_type,
       d.knowledge_stage, d.importance, d.expire_at, d.tags,
       CASE d.excluded_reason WHEN 'archived' THEN 'archived' WHEN 'forgotten' THEN 'deleted' ELSE d.lifecycle END AS doc_lifecycle, d.file_mtime_ms AS doc_mtime_ms
FROM chunks c
JOIN documents d ON d.doc_id = c.doc_id
WHERE c.index_status = 'pending'
  AND c.lifecycle = 'active'
  AND d.lifecycle = 'active'
  AND d.excluded_reason IS NULL
ORDER BY c.doc_id, c.chunk_index
LIMIT ?
)sql";

// Runs one prepared statement `count` times inside one transaction, binding run i with
// `bind(statement, i)`, and sums the rows changed.
template <class Bind>
Result<std::uint64_t> update_each(const DbPool& pool, std::string_view sql, size_t count,
                                  Bind&& bind) {
  return with_connection(pool, [&](Connection& connection) {
    return in_transaction(connection, [&](Connection& c) -> Result<std::uint64_t> {
      auto statement = c.prepare(sql);
      if (!statement) return fail(statement.error());
      std::uint64_t changed = 0;
      for (size_t i = 0; i < count; ++i) {
        statement->reset();
        if (auto bound = bind(*statement, i); !bound) return fail(bound.error());
        auto rows = statement->run();
        if (!rows) return fail(rows.error());
        changed += *rows;
      }
      return changed;
    });
  });
}

}  // namespace

Result<std::int64_t> count_chunks_by_status(const DbPool& pool, domain::IndexStatus status) {
  return fetch_count(pool,
                     "SELECT COUNT(*) FROM chunks WHERE index_status = ? AND lifecycle = 'active'",
                     domain::to_string(status));
}

Result<std::vector<ChunkDocRow>> pending_chunks(const DbPool& pool, std::int64_t limit) {
  return fetch_all(pool, kPendingChunks, ChunkDocRow::from_row, limit);
}

Result<std::uint64_t> set_chunk_embeddings(const DbPool& pool,
                                           std::span<const std::string> chunk_ids,
                                           std::span<const std::vector<float>> vectors) {
  auto pairs = std::min(chunk_ids.size(), vectors.size());
  if (pairs == 0) return 0;
  return update_each(pool, "UPDATE chunks SET embedding = ? WHERE chunk_id = ?", pairs,
                     [&](Statement& s, size_t i) {
                       return s.bind_all(embedding_to_blob(vectors[i]), chunk_ids[i]);
                     });
}

Result<std::uint64_t> mark_chunks_indexed(const DbPool& pool,
                                          std::span<const std::string> chunk_ids) {
  if (chunk_ids.empty()) return 0;
  auto now = now_rfc3339();
  return update_each(
      pool,
      "UPDATE chunks SET index_status = 'indexed', index_error = NULL, updated_at = ?\n"
      "                 WHERE chunk_id = ?",
      chunk_ids.size(), [&](Statement& s, size_t i) { return s.bind_all(now, chunk_ids[i]); });
}

Result<std::uint64_t> reset_active_chunks(const DbPool& pool, std::string_view now) {
  return execute(pool,
                 "UPDATE chunks SET index_status = 'pending', index_error = NULL, updated_at = ?\n"
                 "             WHERE lifecycle = 'active'",
                 now);
}

}  // namespace quillmere::storage::sqlite
