// The statements of the ingest pipeline pass: recording the run, upserting documents,
// writing chunks as `pending`, and archiving what left the vault.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enums.hpp"
#include "error.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::storage::sqlite {

// The values of one document upsert. `lifecycle` is always written "active";
// `created_at` and `updated_at` are the statement's own time stamp.
struct DocumentUpsert {
  std::string doc_id{};
  std::string source_path{};
  std::optional<std::string> source_uri = std::nullopt;
  std::string source_title{};
  domain::SourceType source_type = domain::SourceType::Note;
  std::string content_hash{};
  std::int64_t file_size = 0;
  std::int64_t file_mtime_ms = 0;
  domain::KnowledgeStage knowledge_stage = domain::KnowledgeStage::Raw;
  std::int64_t importance = 3;
  std::optional<std::string> expire_at = std::nullopt;
  std::vector<std::string> tags{};
  std::string embedding_model{};
  std::string index_version{};
};

// The values of one chunk insert; it is written `active` and `pending`.
struct ChunkInsert {
  std::string chunk_id{};
  std::string doc_id{};
  std::int64_t chunk_index = 0;
  std::optional<std::string> heading_path = std::nullopt;
  std::string chunk_text{};
  std::int64_t token_count = 0;
  std::string content_hash{};
  std::optional<std::int64_t> start_char = std::nullopt;
  std::optional<std::int64_t> end_char = std::nullopt;
};

// The counters written when a run is closed.
struct IngestRunTotals {
  std::int64_t files_scanned = 0;
  std::int64_t documents_added = 0;
  std::int64_t documents_updated = 0;
  std::int64_t documents_deleted = 0;
  std::int64_t chunks_added = 0;
  std::int64_t chunks_removed = 0;
};

struct DocumentPath {
  std::string doc_id{};
  std::string source_path{};
};

// Records a run with status "running". Only one ingest writes a data folder at a time, so
// a run still "running" then was cut short (killed, or ended by an error): it becomes
// "interrupted".
Result<void> insert_ingest_run(const DbPool& pool, std::string_view run_id,
                               std::string_view trigger_type, std::string_view started_at);

// Closes a run: `finished_at` now, status "success" without errors and "partial" with,
// the totals, the number of errors and the errors as a JSON array (NULL when none).
Result<void> finish_ingest_run(const DbPool& pool, std::string_view run_id,
                               const IngestRunTotals& totals, std::span<const std::string> errors);

// Closes a run that ended with `error`: `finished_at` now, status "failed", the error as
// its one error.
Result<void> fail_ingest_run(const DbPool& pool, std::string_view run_id, std::string_view error);

// Marks every run still "running" as "interrupted"; for a caller that holds the data
// folder's writer lock, so that no run is in progress. Returns how many.
Result<std::uint64_t> mark_running_runs_interrupted(const DbPool& pool);

// Inserts the document, or updates it in place: an existing row keeps `source_path`,
// `created_at`, `indexed_at` and `excluded_reason` and becomes active again.
Result<void> upsert_document(const DbPool& pool, const DocumentUpsert& document);

// The chunk insert once per chunk in order, each on its own with a fresh time stamp; the
// first failure stops it and earlier rows stay. A chunk whose identifier exists is revived
// in place as active and pending.
Result<void> insert_chunks(const DbPool& pool, std::span<const ChunkInsert> chunks);

// In one transaction with one time stamp: archives the document's active chunks (or
// deletes them when `delete_old`), then inserts the new ones. Returns the number of old
// chunks archived or deleted. Any failure rolls everything back.
Result<std::uint64_t> replace_chunks(const DbPool& pool, std::string_view doc_id,
                                     std::span<const ChunkInsert> chunks, bool delete_old);

// How a note's earlier active chunks are retired before its new ones are written.
enum class OldChunks { Archive, Delete };

// The whole write of one note in one transaction with one time stamp: the document upsert,
// then its active chunks archived (or deleted), then the new chunks inserted. Returns the
// number of old chunks retired. Any failure rolls everything back, so a document's stored
// hash, size and time never change without its chunks.
Result<std::uint64_t> write_document_with_chunks(const DbPool& pool, const DocumentUpsert& document,
                                                 std::span<const ChunkInsert> chunks,
                                                 OldChunks old_chunks);

// Every active document, ordered by `source_path`.
Result<std::vector<DocumentPath>> list_active_document_paths(const DbPool& pool);

// Archives the document's active chunks; returns how many.
Result<std::uint64_t> archive_document_chunks(const DbPool& pool, std::string_view doc_id);

}  // namespace quillmere::storage::sqlite
