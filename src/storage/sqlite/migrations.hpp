// The schema of `rag.sqlite` as numbered migrations embedded in the program, and the
// runner that applies them with checksum bookkeeping.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::storage::sqlite {

struct Migration {
  std::int64_t version;
  std::string_view description;
  // Never edited once released: a schema change is always a new migration.
  std::string_view sql;
};

// The program's migrations in ascending version order.
std::span<const Migration> migrations();

// The runner's bookkeeping table: one row per applied migration.
inline constexpr std::string_view kMigrationTable = "_schema_migrations";

// Creates the bookkeeping table when missing, refuses a database that records a
// migration missing from `known` or with another checksum, then applies each migration
// not yet recorded in its own transaction together with its bookkeeping row, stopping at
// the first failure. Failures are Migrate errors; migrations applied before stay.
Result<void> run_migrations(const DbPool& pool, std::span<const Migration> known);

// Applies the program's pending migrations.
Result<void> migrate(const DbPool& pool);

}  // namespace quillmere::storage::sqlite
