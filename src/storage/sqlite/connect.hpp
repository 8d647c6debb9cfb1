// Opening `rag.sqlite`: read-write (creating and upgrading it) or read-only (for an
// engine that must never write).
#pragma once

#include <filesystem>

#include "error.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::storage::sqlite {

// Creates the parent folder (Io on failure) and the file when missing, opens the pool
// with WAL journal, synchronous NORMAL, foreign keys on and a 5 s lock wait, and applies
// the pending migrations (Migrate on failure).
Result<DbPool> connect(const std::filesystem::path& path, PoolOptions options = {});

// Opens an existing database read-only without creating or writing anything; fails with
// Config when the file is missing or holds no `documents` and `chunks` tables. Runs no
// migration.
Result<DbPool> connect_read_only(const std::filesystem::path& path, PoolOptions options = {});

}  // namespace quillmere::storage::sqlite
