#include "storage/sqlite/connect.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "storage/sqlite/migrations.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds(5);

// Each connection keeps up to 32 MiB of pages (SQLite's default is 2 MiB): enough for the
// inner pages and the key indexes a retrieval pass walks at 100k chunks, so a lookup reads
// little more than the rows' own pages. The memory is taken only as pages are read.
constexpr std::string_view kReadWriteSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA "
    "cache_size = -32768;";
// The file's own journal mode applies; nothing is written.
constexpr std::string_view kReadOnlySettings =
    "PRAGMA foreign_keys = ON; PRAGMA cache_size = -32768;";

// Two connections that switch a new file to WAL at the same moment can each hold a lock
// the other needs; SQLite then reports busy at once instead of waiting. The settings are
// retried within the same lock wait.
Result<void> apply_settings(Connection& connection, std::string_view settings) {
  auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  while (true) {
    auto applied = connection.execute_script(settings);
    bool busy = !applied && (applied.error().storage_code() & 0xff) == SQLITE_BUSY;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return applied;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ConnectionOpener opener(std::filesystem::path path, OpenMode mode, std::string_view settings) {
  return [path = std::move(path), mode, settings]() -> Result<Connection> {
    auto connection = Connection::open(path, mode, kBusyTimeout);
    if (!connection) return fail(connection.error());
    if (auto applied = apply_settings(*connection, settings); !applied) {
      return fail(applied.error());
    }
    // Reading the schema proves the file is a database before the connection is used.
    if (auto read = fetch_count(*connection, "SELECT COUNT(*) FROM sqlite_master"); !read) {
      return fail(read.error());
    }
    return connection;
  };
}

}  // namespace

Result<DbPool> connect(const std::filesystem::path& path, PoolOptions options) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(Error::io(parent, error));
  }
  auto pool = DbPool::open(opener(path, OpenMode::ReadWriteCreate, kReadWriteSettings), options);
  if (!pool) return fail(pool.error());
  if (auto migrated = migrate(*pool); !migrated) return fail(migrated.error());
  return pool;
}

Result<DbPool> connect_read_only(const std::filesystem::path& path, PoolOptions options) {
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() ==
      std::filesystem::file_type::not_found) {
    return fail(Error::config(fmt::format(
        "knowledge base database does not exist: {} (run one ingest in the desktop app or the "
        "CLI first)",
        display_path(path))));
  }
  auto pool = DbPool::open(opener(path, OpenMode::ReadOnly, kReadOnlySettings), options);
  if (!pool) return fail(pool.error());
  auto tables = fetch_count(*pool,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('documents', 'chunks')");
  if (!tables) return fail(tables.error());
  if (*tables < 2) {
    return fail(Error::config(
        "the database has no index tables yet (schema not initialized). Run one ingest in the "
        "desktop app or the CLI, then connect read-only"));
  }
  return pool;
}

}  // namespace quillmere::storage::sqlite
