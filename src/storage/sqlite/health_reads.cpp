/*
 * Answers the health checks with read-only queries on the pool. The first two reduce a count to
 * success or to yes and no; the other two return rows of fixed queries. Listing documents without
 * chunks fails on an unreadable path, while the span read turns unreadable columns into none
 * through the lenient helpers.
 */
#include "storage/sqlite/health_reads.hpp"

#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

// Only the lifecycle is tested, so excluded documents are listed too, as are those whose chunks
// are all archived.
constexpr const char* kEmptyDocuments =
    "SELECT d.source_path FROM documents d WHERE d.lifecycle = 'active' AND NOT EXISTS ("
    " SELECT 1 FROM chunks c WHERE c.doc_id = d.doc_id AND c.lifecycle = 'active' )"
    " ORDER BY d.source_path";

// The inner join leaves out a chunk whose document row is gone.
constexpr const char* kActiveChunkSpans =
    "SELECT c.start_char, c.end_char, c.chunk_text, d.source_path FROM chunks c "
    "JOIN documents d ON d.doc_id = c.doc_id "
    "WHERE c.lifecycle = 'active' AND d.lifecycle = 'active'";

// A NULL and a failed read both come out as none.
std::optional<std::int64_t> lenient_int(const Row& row, const char* column) {
  auto value = row.optional_int64(column);
  return value ? *value : std::nullopt;
}

std::optional<std::string> lenient_text(const Row& row, const char* column) {
  auto value = row.text(column);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

Result<void> ping(const DbPool& pool) {
  auto one = fetch_count(pool, "SELECT 1");
  if (!one) return fail(one.error());
  return {};
}

// A view of that name does not count.
Result<bool> has_table(const DbPool& pool, std::string_view name) {
  auto count =
      fetch_count(pool, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", name);
  if (!count) return fail(count.error());
  return *count == 1;
}

Result<std::vector<std::string>> documents_without_chunks(const DbPool& pool) {
  return fetch_all(pool, kEmptyDocuments, [](const Row& row) { return row.text("source_path"); });
}

Result<std::vector<ChunkSpanRow>> active_chunk_spans(const DbPool& pool) {
  return fetch_all(pool, kActiveChunkSpans, [](const Row& row) {
    // Each row yields a success, so a bad column cannot end the read.
    return Result<ChunkSpanRow>(
        ChunkSpanRow{lenient_text(row, "chunk_text"), lenient_text(row, "source_path"),
                     lenient_int(row, "start_char"), lenient_int(row, "end_char")});
  });
}

}  // namespace quillmere::storage::sqlite
