/*
 * Reads and updates the document and chunk rows and sums them up for a status report, each
 * function taking the pool and leaving no state behind. Updates run one statement and pass its
 * result through discard_count. Reads decode rows with DocumentRow::from_row,
 * ChunkDocRow::from_row or read_run_summary, and both lookups by chunk identifier share
 * chunks_in_list. A document's state and its chunks' states change in separate calls: archiving,
 * forgetting or restoring a document leaves its chunk rows alone.
 */
#include "storage/sqlite/documents.hpp"

#include "storage/sqlite/chunk_join.hpp"
#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/field_reader.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

// Zero changed rows counts as success, so a caller cannot tell an unknown identifier from a
// completed update.
Result<void> discard_count(Result<std::uint64_t> changed) {
  if (!changed) return fail(changed.error());
  return {};
}

Result<IngestRunSummary> read_run_summary(const Row& row) {
  FieldReader f(row);
  // A failed read leaves a default in its field and lets the later ones run, so the summary may be
  // partly empty until finish replaces it with the first error. A NULL error_count reads as 0.
  IngestRunSummary summary{
      .status = f.text("status"),
      .started_at = f.text("started_at"),
      .finished_at = f.optional_text("finished_at"),
      .error_count = f.optional_int64("error_count").value_or(0),
      .errors = parse_string_array(f.optional_text_lossy("error_json").value_or("")),
  };
  return f.finish(std::move(summary));
}

// The joined rows of the listed chunks that also meet `condition` (a fixed SQL text
// appended to the WHERE clause, empty for none).
Result<std::vector<ChunkDocRow>> chunks_in_list(const DbPool& pool,
                                                std::span<const std::string> chunk_ids,
                                                std::string_view condition, VectorColumn vector) {
  // Returns before a connection is asked for.
  if (chunk_ids.empty()) return std::vector<ChunkDocRow>{};
  std::string sql = chunk_doc_select(vector);
  sql += " WHERE c.chunk_id IN (";
  // One placeholder per identifier, matching the texts bound from index 1 below.
  append_placeholders(sql, chunk_ids.size());
  sql += ")";
  // Nothing is bound for this text, so it must hold no placeholder of its own, and it must begin
  // with a space and AND to continue the clause.
  sql += condition;
  return with_connection(pool, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
    auto statement = c.prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto bound = bind_texts(*statement, 1, chunk_ids); !bound) return fail(bound.error());
    return collect_rows(*statement, ChunkDocRow::from_row);
  });
}

}  // namespace

Result<std::optional<DocumentRow>> get_document_by_path(const DbPool& pool,
                                                        std::string_view source_path) {
  return fetch_optional(pool, "SELECT * FROM documents WHERE source_path = ?",
                        DocumentRow::from_row, source_path);
}

// Steps through the rows by hand so that one row that fails to decode can be set aside while the
// loop goes on.
Result<StoredDocuments> list_documents(const DbPool& pool) {
  return with_connection(pool, [](Connection& c) -> Result<StoredDocuments> {
    auto statement = c.prepare("SELECT * FROM documents");
    if (!statement) return fail(statement.error());
    StoredDocuments documents;
    while (true) {
      auto more = statement->step();
      // A failed step, unlike a failed row, ends the read and drops the documents gathered so far.
      if (!more) return fail(more.error());
      if (!*more) return documents;
      const Row& row = statement->row();
      auto document = DocumentRow::from_row(row);
      if (document) {
        documents.readable.push_back(std::move(*document));
        continue;
      }
      // Second attempt on the same row, before the next step moves on, asking only for the two
      // columns that identify it.
      FieldReader f(row);
      // The lifecycle is read past f, so an unreadable one cannot make finish fail.
      UnreadableDocument unreadable{.doc_id = f.text("doc_id"),
                                    .source_path = f.text("source_path"),
                                    .lifecycle = row.text_if_present("lifecycle"),
                                    .reason = document.error().to_string()};
      auto kept = f.finish(std::move(unreadable));
      // Reports why the full decoding failed, not the error of this second attempt.
      if (!kept) return fail(document.error());
      documents.unreadable.push_back(std::move(*kept));
    }
  });
}

Result<void> archive_document(const DbPool& pool, std::string_view doc_id) {
  return discard_count(
      execute(pool, "UPDATE documents SET lifecycle = 'archived', updated_at = ? WHERE doc_id = ?",
              now_rfc3339(), doc_id));
}

// The lifecycle stays as it is: an active document with a reason is still counted by stats, but
// document_chunks returns nothing for it.
Result<void> set_excluded_reason(const DbPool& pool, std::string_view doc_id,
                                 std::optional<std::string_view> reason) {
  return discard_count(
      execute(pool, "UPDATE documents SET excluded_reason = ?, updated_at = ? WHERE doc_id = ?",
              reason, now_rfc3339(), doc_id));
}

Result<void> forget_document(const DbPool& pool, std::string_view doc_id) {
  // Taken once, so that deleted_at and updated_at hold the same stamp.
  auto now = now_rfc3339();
  return discard_count(execute(
      pool,
      "UPDATE documents SET lifecycle = 'deleted', deleted_at = ?, updated_at = ? WHERE doc_id = ?",
      now, now, doc_id));
}

// Undoes archiving, exclusion and forgetting alike, whichever of them was set. Chunks that were
// archived need restore_archived_chunks as well.
Result<void> restore_document(const DbPool& pool, std::string_view doc_id) {
  return discard_count(execute(pool,
                               "UPDATE documents SET lifecycle = 'active', excluded_reason = NULL, "
                               "deleted_at = NULL, updated_at = ? WHERE doc_id = ?",
                               now_rfc3339(), doc_id));
}

// Ranks the archived chunks within each chunk_index, newest first, then keeps the top ones that
// carry the document's latest archive stamp. With index 0 archived at T1 and T2, index 1 at T2 and
// index 2 at T1, the T2 rows of 0 and 1 become active and index 2 stays archived. With no archived
// chunk, or with an active one, nothing changes and the call succeeds.
Result<void> restore_archived_chunks(const DbPool& pool, std::string_view doc_id) {
  // The last version is the set archived last, all with one time stamp; older versions were
  // archived earlier, by the edits that replaced them. One chunk per position at most, so
  // the unique position of active chunks holds whatever the stamps say.
  return discard_count(execute(
      pool,
      "UPDATE chunks SET lifecycle = 'active', updated_at = ? WHERE chunk_id IN (SELECT chunk_id "
      "FROM (SELECT chunk_id, updated_at, ROW_NUMBER() OVER (PARTITION BY chunk_index ORDER BY "
      "updated_at DESC, rowid DESC) AS newest FROM chunks WHERE doc_id = ? AND lifecycle = "
      "'archived') WHERE newest = 1 AND updated_at = (SELECT MAX(updated_at) FROM chunks WHERE "
      "doc_id = ? AND lifecycle = 'archived')) AND NOT EXISTS (SELECT 1 FROM chunks c2 WHERE "
      "c2.doc_id = ? AND c2.lifecycle = 'active')",
      now_rfc3339(), doc_id, doc_id, doc_id));
}

Result<void> mark_chunk_error(const DbPool& pool, std::string_view chunk_id,
                              std::string_view message) {
  return discard_count(execute(pool,
                               "UPDATE chunks SET index_status = 'error', index_error = ?, "
                               "updated_at = ? WHERE chunk_id = ?",
                               message, now_rfc3339(), chunk_id));
}

// Looks at the chunk's own lifecycle only, so the active chunks of an archived document still
// count.
Result<std::int64_t> count_active_chunks(const DbPool& pool, std::string_view doc_id) {
  return fetch_count(pool, "SELECT COUNT(*) FROM chunks WHERE doc_id = ? AND lifecycle = 'active'",
                     doc_id);
}

Result<std::vector<ChunkDocRow>> chunks_by_ids(const DbPool& pool,
                                               std::span<const std::string> chunk_ids,
                                               VectorColumn vector) {
  return chunks_in_list(pool, chunk_ids, "", vector);
}

// Tests the chunk and not its document, whereas document_chunks also demands an active, not
// excluded document.
Result<std::vector<ChunkDocRow>> active_chunks_by_ids(const DbPool& pool,
                                                      std::span<const std::string> chunk_ids) {
  // The unary plus keeps the lifecycle index out of the plan: without it SQLite may scan
  // every active chunk instead of looking the listed identifiers up by key.
  return chunks_in_list(pool, chunk_ids, " AND +c.lifecycle = 'active'", VectorColumn::Omit);
}

Result<std::vector<ChunkDocRow>> document_chunks(const DbPool& pool, std::string_view doc_id) {
  std::string sql = chunk_doc_select(VectorColumn::Include);
  sql +=
      " WHERE c.doc_id = ? AND c.lifecycle = 'active' AND d.lifecycle = 'active' AND "
      "d.excluded_reason IS NULL ORDER BY c.chunk_index";
  return fetch_all(pool, sql, ChunkDocRow::from_row, doc_id);
}

Result<IndexCounts> stats(const DbPool& pool) {
  // One snapshot, so that the counts add up while an ingest changes the rows.
  return with_connection(pool, [](Connection& connection) {
    return in_read_transaction(connection, [](Connection& c) -> Result<IndexCounts> {
      IndexCounts counts;
      // Pairs each query with the member its result goes to, so the loop below needs no case per
      // count.
      struct Count {
        std::int64_t IndexCounts::*field;
        std::string_view sql;
      };
      // The states need not add up to chunks: of 10 active chunks with 6 indexed, 1 in error and 3
      // pending, 2 of them in a note the user archived, pending is 1 and the sum 8.
      constexpr Count kCounts[] = {
          {&IndexCounts::documents, "SELECT COUNT(*) FROM documents WHERE lifecycle = 'active'"},
          {&IndexCounts::chunks, "SELECT COUNT(*) FROM chunks WHERE lifecycle = 'active'"},
          {&IndexCounts::indexed,
           "SELECT COUNT(*) FROM chunks WHERE index_status = 'indexed' AND lifecycle = 'active'"},
          {&IndexCounts::error,
           "SELECT COUNT(*) FROM chunks WHERE index_status = 'error' AND lifecycle = 'active'"},
      };
      for (const auto& count : kCounts) {
        auto value = fetch_count(c, count.sql);
        if (!value) return fail(value.error());
        counts.*count.field = *value;
      }
      auto exclusions = fetch_count(
          c, "SELECT COUNT(*) FROM pragma_table_info('documents') WHERE name = 'excluded_reason'");
      if (!exclusions) return fail(exclusions.error());
      auto pending =
          fetch_count(c, *exclusions > 0 ? kIndexablePendingCount : kPendingCountWithoutExclusions);
      if (!pending) return fail(pending.error());
      counts.pending = *pending;
      return counts;
    });
  });
}

// Runs that started at the same time are ordered by rowid, the higher first. A run still in
// progress can be the one returned.
Result<std::optional<IngestRunSummary>> last_ingest_run(const DbPool& pool) {
  return fetch_optional(
      pool,
      "SELECT status, started_at, finished_at, error_count, error_json FROM ingest_runs ORDER BY "
      "started_at DESC, rowid DESC LIMIT 1",
      read_run_summary);
}

}  // namespace quillmere::storage::sqlite
