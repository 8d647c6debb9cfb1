// The statements of the indexing pass and of the reindex reset: counting and fetching
// pending chunks, storing their vectors, marking them indexed, and finding the superseded
// chunks to take out of the indexes.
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
#include "storage/sqlite/rows.hpp"

namespace quillmere::storage::sqlite {

// Active chunks in the given state, whatever their document's state.
Result<std::int64_t> count_chunks_by_status(const DbPool& pool, domain::IndexStatus status);

// The pending active chunks of one document, whatever its state (a restore indexes them).
Result<std::int64_t> count_pending_document_chunks(const DbPool& pool, std::string_view doc_id);

// The pending chunks the indexing pass would index: those of `pending_chunks` without a
// limit.
Result<std::int64_t> count_indexable_pending_chunks(const DbPool& pool);

// Up to `limit` pending active chunks of active, not excluded documents, ordered by
// document and position.
Result<std::vector<ChunkDocRow>> pending_chunks(const DbPool& pool, std::int64_t limit);

// The identifiers of the chunks `pending_chunks` would return, in the same order, up to
// `limit` (none = all). Reads only the pending chunks, so it stays cheap when few are.
Result<std::vector<std::string>> pending_chunk_ids(const DbPool& pool,
                                                   std::optional<std::int64_t> limit);

// The rows of those of the given chunks that are still pending active chunks of active,
// not excluded documents, in the order of `chunk_ids`.
Result<std::vector<ChunkDocRow>> pending_chunks_by_ids(const DbPool& pool,
                                                       std::span<const std::string> chunk_ids);

// Writes each vector into its chunk's `embedding` column, pairing the lists in order up
// to the shorter one, in one transaction. Returns the rows changed; no identifiers, 0.
Result<std::uint64_t> set_chunk_embeddings(const DbPool& pool,
                                           std::span<const std::string> chunk_ids,
                                           std::span<const std::vector<float>> vectors);

// Marks the chunks `indexed` and clears their error, with one time stamp, in one
// transaction. Returns the rows changed; no identifiers, 0 and nothing touched.
Result<std::uint64_t> mark_chunks_indexed(const DbPool& pool,
                                          std::span<const std::string> chunk_ids);

// The chunks that edits superseded and that may still be in the vector table and the
// full-text index: archived chunks of active, not excluded documents that are not marked
// `pending`. (The chunks of archived notes stay in both: the archive view reads them.)
Result<std::vector<std::string>> superseded_indexed_chunk_ids(const DbPool& pool);

// Marks the archived ones among these chunks `pending`, which an archived chunk is when it
// is in neither index, in one transaction. Returns the rows changed.
Result<std::uint64_t> mark_superseded_unindexed(const DbPool& pool,
                                                std::span<const std::string> chunk_ids);

// Sets the active chunks in `error` of active, not excluded documents back to `pending`
// (their error cleared), so that the next index pass tries them again. Returns how many.
Result<std::uint64_t> retry_failed_chunks(const DbPool& pool);

// Sets every active chunk back to `pending` with no error and `updated_at` = `now`, as one
// statement. Returns the rows changed.
Result<std::uint64_t> reset_active_chunks(const DbPool& pool, std::string_view now);
// Sets the archived chunks still marked as indexed back to `pending`, for a rebuild that
// leaves them out of the new indexes. Their `updated_at` stays the time they were archived,
// which tells a restore the note's last version. Returns the rows changed.
Result<std::uint64_t> unmark_archived_chunks(const DbPool& pool);

}  // namespace quillmere::storage::sqlite
