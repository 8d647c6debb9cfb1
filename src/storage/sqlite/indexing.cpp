/*
 * Moves chunks between waiting for indexing and indexed, using the `index_status` and `embedding`
 * columns as the record of progress. A pass takes pending identifiers or rows, stores vectors with
 * `set_chunk_embeddings`, and ends with `mark_chunks_indexed`; until that last step a chunk stays
 * pending and is offered again. For an archived chunk `pending` means it is in neither index, so
 * the superseded chunks are listed first and marked only after their removal. The per-chunk
 * updates go through `update_each`, which makes a whole batch succeed or fail together.
 */
#include "storage/sqlite/indexing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/sqlite/chunk_join.hpp"
#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

// The keys of the indexable pending chunks in indexing order. The unary plus keeps the planner off
// the lifecycle index (nearly every chunk is active): it walks the status index over the pending
// chunks alone and sorts only those.
constexpr std::string_view kPendingChunkIds = R"sql(
SELECT c.chunk_id
FROM chunks c
JOIN documents d ON d.doc_id = c.doc_id
WHERE c.index_status = 'pending'
  AND +c.lifecycle = 'active'
  AND d.lifecycle = 'active'
  AND d.excluded_reason IS NULL
ORDER BY c.doc_id, c.chunk_index
LIMIT ?
)sql";

// Built on the first call and kept for the life of the program; a function-local static is
// initialised once even when threads call it together.
const std::string& pending_chunks_sql() {
  static const std::string sql =
      fmt::format("{} WHERE {} ORDER BY c.doc_id, c.chunk_index LIMIT ?",
                  chunk_doc_select(VectorColumn::Omit), kIndexablePendingConditions);
  return sql;
}

// The pending conditions are tested again beside the identifier, so a chunk that was indexed,
// archived or excluded after its identifier was read gives no row.
const std::string& pending_chunk_by_id_sql() {
  static const std::string sql =
      fmt::format("{} WHERE c.chunk_id = ? AND {}", chunk_doc_select(VectorColumn::Omit),
                  kIndexablePendingConditions);
  return sql;
}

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
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this comes
        // before each bind; on the first run it has no effect.
        statement->reset();
        // An error returned from here leaves through `in_transaction`, so the runs already done
        // are rolled back with it.
        if (auto bound = bind(*statement, i); !bound) return fail(bound.error());
        auto rows = statement->run();
        if (!rows) return fail(rows.error());
        // An identifier without a matching row adds 0 and is no error: three identifiers with one
        // unknown give 2.
        changed += *rows;
      }
      return changed;
    });
  });
}

}  // namespace

Result<std::int64_t> count_chunks_by_status(const DbPool& pool, domain::IndexStatus status) {
  // Through the status index: the lifecycle index would visit every active chunk's row.
  return fetch_count(pool,
                     "SELECT COUNT(*) FROM chunks WHERE index_status = ? AND +lifecycle = 'active'",
                     domain::to_string(status));
}

Result<std::int64_t> count_pending_document_chunks(const DbPool& pool, std::string_view doc_id) {
  return fetch_count(
      pool,
      "SELECT COUNT(*) FROM chunks WHERE doc_id = ? AND lifecycle = 'active' AND index_status = "
      "'pending'",
      doc_id);
}

Result<std::int64_t> count_indexable_pending_chunks(const DbPool& pool) {
  return fetch_count(pool, kIndexablePendingCount);
}

// The limit is bound as given: 0 yields no rows, and SQLite reads a negative one as no limit.
Result<std::vector<ChunkDocRow>> pending_chunks(const DbPool& pool, std::int64_t limit) {
  return fetch_all(pool, pending_chunks_sql(), ChunkDocRow::from_row, limit);
}

// `kPendingChunkIds` spells out its own conditions, so a change to `kIndexablePendingConditions`
// has to be repeated there, or the identifiers and the rows no longer describe the same chunks.
Result<std::vector<std::string>> pending_chunk_ids(const DbPool& pool,
                                                   std::optional<std::int64_t> limit) {
  // A negative limit is no limit.
  return fetch_all(
      pool, kPendingChunkIds, [](const Row& row) { return row.text("chunk_id"); },
      limit.value_or(-1));
}

Result<std::vector<ChunkDocRow>> pending_chunks_by_ids(const DbPool& pool,
                                                       std::span<const std::string> chunk_ids) {
  // One statement is prepared and run once per identifier, which keeps the caller's order. The
  // result can be shorter than the input, so match rows by their own identifier and not by
  // position; a repeated identifier repeats its row.
  return with_connection(pool, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
    auto statement = c.prepare(pending_chunk_by_id_sql());
    if (!statement) return fail(statement.error());
    std::vector<ChunkDocRow> rows;
    rows.reserve(chunk_ids.size());
    for (const auto& id : chunk_ids) {
      if (auto bound = statement->rebind_all(id); !bound) return fail(bound.error());
      auto row = first_row(*statement, ChunkDocRow::from_row);
      if (!row) return fail(row.error());
      // The outer result holds a read error, the inner optional a chunk that no longer qualifies;
      // the latter is skipped silently.
      if (*row) rows.push_back(std::move(**row));
    }
    return rows;
  });
}

Result<std::uint64_t> set_chunk_embeddings(const DbPool& pool,
                                           std::span<const std::string> chunk_ids,
                                           std::span<const std::vector<float>> vectors) {
  // With 5 identifiers and 3 vectors, `pairs` is 3: the last two chunks keep their stored
  // embedding and are not counted.
  auto pairs = std::min(chunk_ids.size(), vectors.size());
  if (pairs == 0) return 0;
  return update_each(pool, "UPDATE chunks SET embedding = ? WHERE chunk_id = ?", pairs,
                     [&](Statement& s, size_t i) {
                       // Only the vector is written. The status stays as it was, so a pass cut
                       // short here finds the chunk pending again.
                       return s.bind_all(embedding_to_blob(vectors[i]), chunk_ids[i]);
                     });
}

// Rows are matched by identifier alone, whatever their lifecycle or current status, so pass only
// chunks whose index entries have been written.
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

// Testing for anything but `pending` also takes in chunks in `error`, not just those marked
// `indexed`.
Result<std::vector<std::string>> superseded_indexed_chunk_ids(const DbPool& pool) {
  return fetch_all(
      pool,
      "SELECT c.chunk_id FROM chunks c JOIN documents d ON d.doc_id = c.doc_id WHERE c.lifecycle "
      "= 'archived' AND c.index_status <> 'pending' AND d.lifecycle = 'active' AND "
      "d.excluded_reason IS NULL ORDER BY c.chunk_id",
      [](const Row& row) { return row.text("chunk_id"); });
}

// Call this after the chunks have left the indexes: once marked, `superseded_indexed_chunk_ids` no
// longer returns them. The lifecycle condition skips a chunk that an ingest has revived in the
// meantime.
Result<std::uint64_t> mark_superseded_unindexed(const DbPool& pool,
                                                std::span<const std::string> chunk_ids) {
  if (chunk_ids.empty()) return 0;
  auto now = now_rfc3339();
  return update_each(
      pool,
      "UPDATE chunks SET index_status = 'pending', index_error = NULL, updated_at = ? WHERE "
      "chunk_id = ? AND lifecycle = 'archived'",
      chunk_ids.size(), [&](Statement& s, size_t i) { return s.bind_all(now, chunk_ids[i]); });
}

// `updated_at` is left alone, and failed chunks of archived or excluded documents stay in `error`.
Result<std::uint64_t> retry_failed_chunks(const DbPool& pool) {
  return execute(pool,
                 "UPDATE chunks SET index_status = 'pending', index_error = NULL WHERE "
                 "index_status = 'error' AND lifecycle = 'active' AND doc_id IN (SELECT doc_id "
                 "FROM documents WHERE lifecycle = 'active' AND excluded_reason IS NULL)");
}

// The document's state is not looked at, so the count can exceed what
// `count_indexable_pending_chunks` reports afterwards.
Result<std::uint64_t> reset_active_chunks(const DbPool& pool, std::string_view now) {
  return execute(pool,
                 "UPDATE chunks SET index_status = 'pending', index_error = NULL, updated_at = ?\n"
                 "             WHERE lifecycle = 'active'",
                 now);
}

// Rows already pending are filtered out, so the count covers real changes only, and a second call
// in a row returns 0.
Result<std::uint64_t> unmark_archived_chunks(const DbPool& pool) {
  return execute(pool,
                 "UPDATE chunks SET index_status = 'pending', index_error = NULL WHERE lifecycle "
                 "= 'archived' AND index_status <> 'pending'");
}

}  // namespace quillmere::storage::sqlite
