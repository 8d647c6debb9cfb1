// A thin RAII layer over the sqlite3 C API for the vector table's database: one
// connection, prepared statements with positional binding, and failures returned as
// the SQL layer's message text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::storage::vectors::detail {

// The SQL layer's message, or the text of our own check that failed.
using SqlResult = std::expected<void, std::string>;

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  void bind_int(int index, int64_t value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, std::span<const std::byte> value);
  // Advances to the next row: true with a row, false when done, the message on failure.
  std::expected<bool, std::string> step();
  SqlResult run();  // steps until done
  void reset();

  int64_t column_int(int column) const;
  std::string_view column_text(int column) const;
  std::span<const std::byte> column_blob(int column) const;
  bool column_is_null(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Opens (creating when missing) the database file with WAL journaling and a busy
  // timeout, and reads its header so that a file that is not a database fails here.
  static std::expected<Connection, std::string> open(const std::filesystem::path& file);

  bool is_open() const { return db_ != nullptr; }
  std::expected<Statement, std::string> prepare(std::string_view sql) const;
  SqlResult exec(const char* sql) const;
  // The first column of the first row as an integer (0 without a row).
  std::expected<int64_t, std::string> query_int(std::string_view sql) const;
  std::string last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Runs `body` inside a transaction begun with `begin_sql`; commits on success and rolls
// back on failure.
template <class Body>
SqlResult in_transaction(const Connection& db, const char* begin_sql, Body&& body) {
  if (auto begun = db.exec(begin_sql); !begun) return begun;
  SqlResult outcome = body();
  if (!outcome) {
    (void)db.exec("ROLLBACK");
    return outcome;
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    (void)db.exec("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace quillmere::storage::vectors::detail
