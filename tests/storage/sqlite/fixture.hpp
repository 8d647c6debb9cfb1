// Shared set-up of the database tests: a migrated database in a temporary folder, raw
// SQL access, and small builders for documents and chunks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/connection.hpp"
#include "storage/sqlite/query.hpp"
#include "storage/sqlite/sqlite.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::storage::sqlite::test {

using quillmere::testing::ok;

// A pool with the read-write settings but without migrations, for building old schemas.
DbPool unmigrated_pool(const std::filesystem::path& path);

// Runs raw SQL on a pool (set-up and inspection only).
void exec(const DbPool& pool, std::string_view sql);
std::int64_t count(const DbPool& pool, std::string_view sql);
std::optional<std::string> text_of(const DbPool& pool, std::string_view sql);

DocumentUpsert make_document(std::string_view source_path);
ChunkInsert make_chunk(const DocumentUpsert& doc, std::int64_t index, std::string_view text);

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.emplace(ok(connect(path()))); }
  std::filesystem::path path() const { return dir_ / "data" / "rag.sqlite"; }
  const DbPool& pool() const { return *pool_; }

  // Writes an active document with `chunks` active, pending chunks "text 0", "text 1", ...
  DocumentUpsert add_document(std::string_view source_path, int chunks);

  testing::TempDir dir_;
  std::optional<DbPool> pool_;
};

}  // namespace quillmere::storage::sqlite::test
