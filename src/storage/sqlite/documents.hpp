// Statements on documents and chunks outside the ingest passes: the path lookup, the
// user's lifecycle changes, the chunk error mark, the joined chunk reads of retrieval,
// and the counts and last ingest run of the engine's status.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/rows.hpp"

namespace quillmere::storage::sqlite {

// Counts of the index: the active documents (not those archived when their file went away,
// nor those the user archived or forgot), then active chunks in all and per state. A pending
// chunk counts only while the indexing pass would index it (see `kIndexablePendingConditions`):
// the pending chunks of a note the user archived or forgot wait for its restore, not for an
// ingest.
struct IndexCounts {
  std::int64_t documents = 0;
  std::int64_t chunks = 0;
  std::int64_t pending = 0;
  std::int64_t indexed = 0;
  std::int64_t error = 0;
};

struct IngestRunSummary {
  std::string status;
  std::string started_at;
  std::optional<std::string> finished_at;  // none while the run is in progress
  std::int64_t error_count = 0;
  std::vector<std::string> errors;  // as recorded; empty when none or unreadable
};

// The document whose `source_path` equals `source_path` exactly, or none.
Result<std::optional<DocumentRow>> get_document_by_path(const DbPool& pool,
                                                        std::string_view source_path);

// A document row that DocumentRow cannot read (an enumeration word another version or
// tool wrote, a mistyped column), with the reason.
struct UnreadableDocument {
  std::string doc_id;
  std::string source_path;
  std::optional<std::string> lifecycle;  // the stored word, whatever it is
  std::string reason;
};

struct StoredDocuments {
  std::vector<DocumentRow> readable;
  std::vector<UnreadableDocument> unreadable;
};

// Every document row, in no defined order: one query where a run would otherwise look up
// each path on its own. A row that cannot be read fails only itself; only a row without a
// readable `doc_id` and `source_path` fails the read.
Result<StoredDocuments> list_documents(const DbPool& pool);

// Sets the document's `lifecycle` to "archived"; its chunks are not touched. An unknown
// identifier changes nothing.
Result<void> archive_document(const DbPool& pool, std::string_view doc_id);
// Stores the reason exactly as given ("archived", "forgotten"; none stores NULL).
Result<void> set_excluded_reason(const DbPool& pool, std::string_view doc_id,
                                 std::optional<std::string_view> reason);
// Sets `lifecycle` "deleted" and `deleted_at`.
Result<void> forget_document(const DbPool& pool, std::string_view doc_id);
// Makes the document active again and clears its exclusion and `deleted_at`.
Result<void> restore_document(const DbPool& pool, std::string_view doc_id);
// Makes the document's last archived version (the chunks archived last) active again, but
// only when it has no active chunk at all.
Result<void> restore_archived_chunks(const DbPool& pool, std::string_view doc_id);

// Sets one chunk to `error` with the message; its lifecycle stays.
Result<void> mark_chunk_error(const DbPool& pool, std::string_view chunk_id,
                              std::string_view message);

Result<std::int64_t> count_active_chunks(const DbPool& pool, std::string_view doc_id);

// The chunks with these identifiers joined with their documents, of any lifecycle, in no
// defined order; unknown identifiers are absent. An empty list runs no statement.
Result<std::vector<ChunkDocRow>> chunks_by_ids(const DbPool& pool,
                                               std::span<const std::string> chunk_ids,
                                               VectorColumn vector = VectorColumn::Include);
// The same restricted to active chunks, without their vectors: the superseded chunks of an
// edited note are archived here and leave the vector table and the text index with the
// ingest's index pass.
Result<std::vector<ChunkDocRow>> active_chunks_by_ids(const DbPool& pool,
                                                      std::span<const std::string> chunk_ids);
// The active chunks of an active, not excluded document in chunk order, with their vectors;
// otherwise empty.
Result<std::vector<ChunkDocRow>> document_chunks(const DbPool& pool, std::string_view doc_id);

// The five counts, read in one snapshot.
Result<IndexCounts> stats(const DbPool& pool);
// The newest ingest run by `started_at`, or none when no run was recorded.
Result<std::optional<IngestRunSummary>> last_ingest_run(const DbPool& pool);

}  // namespace quillmere::storage::sqlite
