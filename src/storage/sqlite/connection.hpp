// One owned sqlite3 connection: opening, preparing statements, running scripts.
// A connection is used by one thread at a time; the pool hands connections out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error.hpp"
#include "storage/sqlite/statement.hpp"

namespace quillmere::storage::sqlite {

enum class OpenMode {
  ReadWriteCreate,  // read and write; the file is created when missing
  ReadWrite,        // read and write; the file must exist
  ReadOnly,         // read only; the file must exist and is never written
  // Read only, trusting that nothing changes the file while it is open. Every mode opens
  // an existing file this way when its folder cannot be written and holds no shared-memory
  // file, where SQLite could not read the file otherwise.
  ReadOnlyImmutable,
};

class Connection {
 public:
  // Opens the file with extended result codes and the given wait for another
  // connection's lock.
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode,
                                 std::chrono::milliseconds busy_timeout);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs every statement of `sql` in turn, discarding result rows.
  Result<void> execute_script(std::string_view sql);

  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // A cheap round trip that proves the connection still answers.
  Result<void> ping();
  // A number no other connection opened by this process shares.
  std::uint64_t serial() const { return serial_; }
  // Rows inserted, updated or deleted by this connection's statements since it opened.
  std::int64_t total_changes() const;
  // The most recent failure on this connection, as `storage_error` reports it; for calls
  // made outside this layer (such as an extension's registration) that set SQLite's message.
  Error last_error() const;

  // Closes the connection now. Fails while statements prepared on it are still alive; the
  // connection is then closed when the last of them is destroyed.
  Result<void> close() &&;

 private:
  explicit Connection(sqlite3* db);

  sqlite3* db_;
  std::uint64_t serial_;
};

}  // namespace quillmere::storage::sqlite
