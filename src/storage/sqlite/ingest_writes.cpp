/*
 * Records ingest runs and writes documents with their chunks. The helpers that take a `Connection`
 * issue the statements, while the functions that take a pool supply the time stamp and, where
 * several statements belong together, the transaction. Chunks are written active and pending,
 * which is how they reach the indexing pass. Old active chunks must be retired before new ones are
 * inserted, because only one active chunk may hold a position in a document. A run starts as
 * `running` and ends as `success`, `partial`, `failed` or `interrupted`.
 */
#include "storage/sqlite/ingest_writes.hpp"

#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/field_reader.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

// `index_status` is deliberately not in the list: a chunk archived while `indexed` keeps that
// mark, and `superseded_indexed_chunk_ids` relies on it to find entries that must leave the
// indexes.
constexpr std::string_view kArchiveActiveChunks =
    "UPDATE chunks SET lifecycle = 'archived', updated_at = ? WHERE doc_id = ? AND lifecycle = "
    "'active'";

// On a known `chunk_id` the stored `doc_id`, `chunk_index`, `content_hash` and `created_at` are
// kept, so an identifier has to stand for the same document, position and hash each time. Only a
// clash on `chunk_id` is handled: a different active chunk at the same position still fails on the
// unique index.
constexpr std::string_view kInsertChunk =
    "INSERT INTO chunks (chunk_id, doc_id, chunk_index, heading_path, chunk_text, token_count, "
    "content_hash, start_char, end_char, index_status, index_error, lifecycle, created_at, "
    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', NULL, 'active', ?, ?) "
    "ON CONFLICT(chunk_id) DO UPDATE SET heading_path = excluded.heading_path, chunk_text = "
    "excluded.chunk_text, token_count = excluded.token_count, start_char = excluded.start_char, "
    "end_char = excluded.end_char, index_status = 'pending', index_error = NULL, lifecycle = "
    "'active', updated_at = excluded.updated_at";

// `now` is bound twice, for `created_at` and `updated_at`; a revived chunk takes only the second.
Result<void> insert_chunk(Connection& connection, const ChunkInsert& chunk, std::string_view now) {
  auto inserted = execute(connection, kInsertChunk, chunk.chunk_id, chunk.doc_id, chunk.chunk_index,
                          chunk.heading_path, chunk.chunk_text, chunk.token_count,
                          chunk.content_hash, chunk.start_char, chunk.end_char, now, now);
  if (!inserted) return fail(inserted.error());
  return {};
}

Result<void> upsert_document(Connection& connection, const DocumentUpsert& d,
                             std::string_view now) {
  // Sixteen bound values fill nineteen columns: `lifecycle`, `indexed_at` and `deleted_at` are
  // literals in the statement, so a new column must be added at the same place in the column list,
  // the placeholders and the arguments. Only a clash on `doc_id` becomes an update; another
  // document that already has this `source_path` makes the statement fail.
  auto written = execute(
      connection,
      "INSERT INTO documents (doc_id, source_path, source_uri, source_title, source_type, "
      "content_hash, file_size, file_mtime_ms, knowledge_stage, importance, expire_at, tags, "
      "lifecycle, embedding_model, index_version, indexed_at, deleted_at, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL, NULL, ?, ?) "
      "ON CONFLICT(doc_id) DO UPDATE SET source_uri = excluded.source_uri, source_title = "
      "excluded.source_title, source_type = excluded.source_type, content_hash = "
      "excluded.content_hash, file_size = excluded.file_size, file_mtime_ms = "
      "excluded.file_mtime_ms, knowledge_stage = excluded.knowledge_stage, importance = "
      "excluded.importance, expire_at = excluded.expire_at, tags = excluded.tags, embedding_model "
      "= excluded.embedding_model, index_version = excluded.index_version, lifecycle = 'active', "
      "deleted_at = NULL, updated_at = excluded.updated_at",
      d.doc_id, d.source_path, d.source_uri, d.source_title, domain::to_string(d.source_type),
      d.content_hash, d.file_size, d.file_mtime_ms, domain::to_string(d.knowledge_stage),
      d.importance, d.expire_at, tags_json(d.tags), d.embedding_model, d.index_version, now, now);
  if (!written) return fail(written.error());
  return {};
}

// Archives (or deletes) the document's active chunks, then inserts the new ones.
Result<std::uint64_t> retire_and_insert_chunks(Connection& c, std::string_view doc_id,
                                               std::span<const ChunkInsert> chunks,
                                               OldChunks old_chunks, std::string_view now) {
  // Retiring comes first because a new chunk at position 0 would clash with the old active one
  // there. Both branches touch active rows only, so versions archived earlier survive even a
  // delete.
  auto retired =
      old_chunks == OldChunks::Delete
          ? execute(c, "DELETE FROM chunks WHERE doc_id = ? AND lifecycle = 'active'", doc_id)
          : execute(c, kArchiveActiveChunks, now, doc_id);
  if (!retired) return fail(retired.error());
  for (const auto& chunk : chunks) {
    if (auto inserted = insert_chunk(c, chunk, now); !inserted) return fail(inserted.error());
  }
  // This counts retired rows, not rows that stay retired. With old chunks A, B, C archived and new
  // chunks A, D inserted, it returns 3 although A is active again.
  return *retired;
}

Result<DocumentPath> read_document_path(const Row& row) {
  FieldReader f(row);
  DocumentPath path{.doc_id = f.text("doc_id"), .source_path = f.text("source_path")};
  return f.finish(std::move(path));
}

}  // namespace

Result<void> insert_ingest_run(const DbPool& pool, std::string_view run_id,
                               std::string_view trigger_type, std::string_view started_at) {
  return with_connection(pool, [&](Connection& c) {
    return in_transaction(c, [&](Connection& c) -> Result<void> {
      // This must run before the insert, or it would also match the new run and mark it
      // interrupted. Sharing a transaction means that a failed insert leaves the earlier runs as
      // they were.
      auto interrupted =
          execute(c, "UPDATE ingest_runs SET status = 'interrupted' WHERE status = 'running'");
      if (!interrupted) return fail(interrupted.error());
      auto inserted = execute(c,
                              "INSERT INTO ingest_runs (run_id, trigger_type, started_at, status) "
                              "VALUES (?, ?, ?, 'running')",
                              run_id, trigger_type, started_at);
      if (!inserted) return fail(inserted.error());
      return Result<void>{};
    });
  });
}

Result<void> finish_ingest_run(const DbPool& pool, std::string_view run_id,
                               const IngestRunTotals& totals, std::span<const std::string> errors) {
  std::string_view status = errors.empty() ? "success" : "partial";
  // Left empty, this is bound as NULL, so a run without errors has no JSON at all and not an empty
  // array.
  std::optional<std::string> error_json;
  if (!errors.empty()) error_json = json_string_array(errors);
  // Neither the run's existence nor its present status is checked: an unknown `run_id` changes no
  // row and still returns success.
  auto updated = execute(
      pool,
      "UPDATE ingest_runs SET finished_at = ?, status = ?, files_scanned = ?, documents_added = ?, "
      "documents_updated = ?, documents_deleted = ?, chunks_added = ?, chunks_removed = ?, "
      "error_count = ?, error_json = ? WHERE run_id = ?",
      now_rfc3339(), status, totals.files_scanned, totals.documents_added, totals.documents_updated,
      totals.documents_deleted, totals.chunks_added, totals.chunks_removed,
      static_cast<std::int64_t>(errors.size()), error_json, run_id);
  if (!updated) return fail(updated.error());
  return {};
}

// The message is wrapped in a one-element array so that `error_json` has the same shape as after
// `finish_ingest_run`. The totals are not written and keep the 0 that the table gives them by
// default.
Result<void> fail_ingest_run(const DbPool& pool, std::string_view run_id, std::string_view error) {
  const std::string errors = json_string_array(std::vector<std::string>{std::string(error)});
  auto updated = execute(pool,
                         "UPDATE ingest_runs SET finished_at = ?, status = 'failed', error_count = "
                         "1, error_json = ? WHERE run_id = ?",
                         now_rfc3339(), errors, run_id);
  if (!updated) return fail(updated.error());
  return {};
}

// `finished_at` stays NULL, so an interrupted run shows no end time.
Result<std::uint64_t> mark_running_runs_interrupted(const DbPool& pool) {
  return execute(pool, "UPDATE ingest_runs SET status = 'interrupted' WHERE status = 'running'");
}

// A single statement is atomic in SQLite by itself, so no explicit transaction is opened.
Result<void> upsert_document(const DbPool& pool, const DocumentUpsert& d) {
  auto now = now_rfc3339();
  return with_connection(pool, [&](Connection& c) { return upsert_document(c, d, now); });
}

// Nothing is retired here, so the positions must be free of other active chunks. An empty list
// returns before a connection is taken.
Result<void> insert_chunks(const DbPool& pool, std::span<const ChunkInsert> chunks) {
  if (chunks.empty()) return {};
  return with_connection(pool, [&](Connection& c) -> Result<void> {
    for (const auto& chunk : chunks) {
      if (auto inserted = insert_chunk(c, chunk, now_rfc3339()); !inserted) return inserted;
    }
    return {};
  });
}

// `doc_id` chooses the chunks to retire, while each new chunk is stored under its own `doc_id`
// field; the caller must keep the two equal.
Result<std::uint64_t> replace_chunks(const DbPool& pool, std::string_view doc_id,
                                     std::span<const ChunkInsert> chunks, bool delete_old) {
  auto now = now_rfc3339();
  auto old_chunks = delete_old ? OldChunks::Delete : OldChunks::Archive;
  return with_connection(pool, [&](Connection& connection) {
    return in_transaction(connection, [&](Connection& c) {
      return retire_and_insert_chunks(c, doc_id, chunks, old_chunks, now);
    });
  });
}

Result<std::uint64_t> write_document_with_chunks(const DbPool& pool, const DocumentUpsert& document,
                                                 std::span<const ChunkInsert> chunks,
                                                 OldChunks old_chunks) {
  auto now = now_rfc3339();
  return with_connection(pool, [&](Connection& connection) {
    return in_transaction(connection, [&](Connection& c) -> Result<std::uint64_t> {
      // The document goes first because `chunks.doc_id` refers to its row, which does not exist
      // yet for a new note.
      if (auto written = upsert_document(c, document, now); !written) return fail(written.error());
      return retire_and_insert_chunks(c, document.doc_id, chunks, old_chunks, now);
    });
  });
}

// Only the lifecycle is tested, so excluded documents that are still active are listed too.
Result<std::vector<DocumentPath>> list_active_document_paths(const DbPool& pool) {
  return fetch_all(
      pool,
      "SELECT doc_id, source_path FROM documents WHERE lifecycle = 'active' ORDER BY source_path",
      read_document_path);
}

// The document's own row is not touched. Whether the archived chunks later count as superseded
// depends on that row: they do only while the document is active and not excluded.
Result<std::uint64_t> archive_document_chunks(const DbPool& pool, std::string_view doc_id) {
  return execute(pool, kArchiveActiveChunks, now_rfc3339(), doc_id);
}

}  // namespace quillmere::storage::sqlite
