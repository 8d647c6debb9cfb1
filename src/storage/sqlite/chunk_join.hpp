// The heads of the statements that read chunks joined with their documents as ChunkDocRow:
// the chunk's columns, the document fields retrieval needs, and the effective document
// lifecycle that folds in the user's exclusion.
#pragma once

#include <string>
#include <string_view>

#include "storage/sqlite/rows.hpp"

namespace quillmere::storage::sqlite {

// The columns of a chunk `c` joined with its document `d`, without the stored vector.
inline constexpr std::string_view kChunkDocColumns =
    "c.chunk_id, c.doc_id, c.chunk_index, c.heading_path, c.chunk_text, c.token_count, "
    "c.content_hash, c.start_char, c.end_char, c.index_status, c.index_error, d.source_title, "
    "d.source_path, d.source_uri, d.source_type, d.knowledge_stage, d.importance, d.expire_at, "
    "d.tags, CASE d.excluded_reason WHEN 'archived' THEN 'archived' WHEN 'forgotten' THEN "
    "'deleted' ELSE d.lifecycle END AS doc_lifecycle, d.file_mtime_ms AS doc_mtime_ms";

// The chunks the indexing pass works on: pending active chunks of active documents the user
// has not excluded. The pending chunks of an excluded document wait for its restore.
inline constexpr std::string_view kIndexablePendingConditions =
    "c.index_status = 'pending' AND c.lifecycle = 'active' AND d.lifecycle = 'active' AND "
    "d.excluded_reason IS NULL";

// The number of those chunks; the unary plus keeps the planner on the status index, so that
// only the pending chunks are visited.
inline constexpr std::string_view kIndexablePendingCount =
    "SELECT COUNT(*) FROM chunks c JOIN documents d ON d.doc_id = c.doc_id WHERE "
    "c.index_status = 'pending' AND +c.lifecycle = 'active' AND d.lifecycle = 'active' AND "
    "d.excluded_reason IS NULL";

// The same for a database read without upgrading from before exclusions existed.
inline constexpr std::string_view kPendingCountWithoutExclusions =
    "SELECT COUNT(*) FROM chunks c JOIN documents d ON d.doc_id = c.doc_id WHERE "
    "c.index_status = 'pending' AND +c.lifecycle = 'active' AND d.lifecycle = 'active'";

// "SELECT <columns> FROM chunks c JOIN documents d ON ...", ready for a WHERE clause. Without
// the vector column, ChunkDocRow::embedding stays none.
inline std::string chunk_doc_select(VectorColumn vector) {
  std::string sql = "SELECT ";
  sql += kChunkDocColumns;
  if (vector == VectorColumn::Include) sql += ", c.embedding";
  sql += " FROM chunks c JOIN documents d ON d.doc_id = c.doc_id";
  return sql;
}

}  // namespace quillmere::storage::sqlite
