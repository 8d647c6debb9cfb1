// Document and chunk rows written straight into the tables, for states an ingest does not
// easily produce. Shared by the engine and the health-check tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::testing {

// Inserts rows directly through the pool, bypassing the ingest, so a test can choose the lifecycle
// and index status of a note or chunk. Columns not passed in get fixed values, and a document's
// title is derived from its path, as in "title of notes/a.md". Add the document before its chunks,
// which refer to it by doc_id. A failed insert is a fatal assertion, but it leaves just the
// helper, so the calling test runs on.
inline void add_document(const storage::sqlite::DbPool& pool, std::string_view doc_id,
                         std::string_view source_path, std::string_view lifecycle = "active") {
  auto done = storage::sqlite::execute(
      pool,
      "INSERT INTO documents (doc_id, source_path, source_title, source_type, content_hash, "
      "file_size, file_mtime_ms, knowledge_stage, lifecycle, embedding_model, index_version, "
      "created_at, updated_at) VALUES (?, ?, ?, 'note', 'h', 1, 1, 'raw', ?, 'bge-small-zh-v1.5', "
      "'4', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
      doc_id, source_path, std::string("title of ") + std::string(source_path), lifecycle);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
}

// Writes the chunks table alone: a row marked "indexed" here has no entry in the vector or text
// index, so it suits tests of counts and states, not of search. The character offsets may be left
// empty, which stores NULL.
inline void add_chunk(const storage::sqlite::DbPool& pool, std::string_view chunk_id,
                      std::string_view doc_id, int chunk_index, std::string_view text,
                      std::optional<std::int64_t> start_char, std::optional<std::int64_t> end_char,
                      std::string_view index_status = "indexed",
                      std::string_view lifecycle = "active") {
  auto done = storage::sqlite::execute(
      pool,
      "INSERT INTO chunks (chunk_id, doc_id, chunk_index, chunk_text, token_count, content_hash, "
      "start_char, end_char, index_status, lifecycle, created_at, updated_at) VALUES (?, ?, ?, "
      "?, 1, 'h', ?, ?, ?, ?, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
      chunk_id, doc_id, chunk_index, text, start_char, end_char, index_status, lifecycle);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
}

}  // namespace quillmere::testing
