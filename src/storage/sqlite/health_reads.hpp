// The reads of the health checks: whether the database answers, which tables it has, the
// active documents that produced no chunk, and the spans of the active chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::storage::sqlite {

// Succeeds when a connection runs a trivial query.
Result<void> ping(const DbPool& pool);

// Whether the database has a table named exactly `name`.
Result<bool> has_table(const DbPool& pool, std::string_view name);

// The source paths of the active documents without an active chunk, in path order.
Result<std::vector<std::string>> documents_without_chunks(const DbPool& pool);

// An active chunk of an active document, read leniently: a column that cannot be read is
// none, so one damaged row never hides the others.
struct ChunkSpanRow {
  std::optional<std::string> chunk_text;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> start_char;
  std::optional<std::int64_t> end_char;
};

Result<std::vector<ChunkSpanRow>> active_chunk_spans(const DbPool& pool);

}  // namespace quillmere::storage::sqlite
