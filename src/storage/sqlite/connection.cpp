/*
 * Wraps one sqlite3 handle in a movable object that closes it when destroyed. Opening settles the
 * flags and the file name, and failures are turned into errors read from the handle itself, so
 * they must be taken before the handle is closed or used again. Statements prepared here work on
 * the same handle, and the destructor's deferred close lets them outlive the object.
 */
#include "storage/sqlite/connection.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

namespace quillmere::storage::sqlite {
namespace {

// Starts at 1, which leaves 0 to mark a moved-from connection.
std::atomic<std::uint64_t> next_serial{1};

// An existing database in a folder this process cannot write, with no shared-memory file
// beside it: SQLite could not create one, so it could read the file only as unchanging
// (and nothing could be written there anyway).
bool cannot_share_memory(const std::filesystem::path& path) {
  // A bare file name has an empty parent path, and access on an empty path fails, which would look
  // like an unwritable folder.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string shm = path.string() + "-shm";
  return ::access(path.c_str(), F_OK) == 0 && ::access(folder.c_str(), W_OK) != 0 &&
         ::access(shm.c_str(), F_OK) != 0;
}

// "file:<path>?immutable=1", with the characters a URI gives a meaning escaped.
std::string immutable_uri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    // The percent sign is escaped as well, or it would be read as the start of an escape: a#1%.db
    // becomes a%231%25.db.
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    } else {
      uri += char(c);
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

Connection::Connection(sqlite3* db) : db_(db), serial_(next_serial.fetch_add(1)) {}

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode,
                                    std::chrono::milliseconds busy_timeout) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case OpenMode::ReadOnlyImmutable:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      break;
  }
  // Replaces the requested flags entirely, so even a read-write open succeeds here as read-only,
  // and a later write is what fails.
  if (mode != OpenMode::ReadOnlyImmutable && cannot_share_memory(path)) {
    flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    mode = OpenMode::ReadOnlyImmutable;
  }
  const std::string name =
      mode == OpenMode::ReadOnlyImmutable ? immutable_uri(path) : path.string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  // Takes ownership before the result is checked, because SQLite usually hands back a handle even
  // when opening fails, and it must still be closed.
  Connection connection(db);
  if (rc != SQLITE_OK) return fail(storage_error(db));
  // Codes now carry detail in their upper bits, so a test for a basic code has to mask with 0xff.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), serial_(std::exchange(other.serial_, 0)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or it would leak; closing null does nothing.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    serial_ = std::exchange(other.serial_, 0);
  }
  return *this;
}

Connection::~Connection() {
  sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because the view need not end in a null. Only the first statement is
  // compiled, and text after it is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(storage_error(db_));
  }
  return Statement(db_, stmt);
}

Result<void> Connection::execute_script(std::string_view sql) {
  std::string text(sql);
  // Stops at the first failing statement; the effects of those before it are not undone here.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(storage_error(db_));
  }
  return {};
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

Result<void> Connection::ping() {
  auto statement = prepare("SELECT 1");
  if (!statement) return fail(statement.error());
  auto done = statement->run();
  if (!done) return fail(done.error());
  return {};
}

// The count only grows, so document_names can compare two readings to notice this connection's own
// writes.
std::int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(db_);
}

Error Connection::last_error() const {
  return storage_error(db_);
}

Result<void> Connection::close() && {
  // Cleared first, so that the destructor does not close the handle again.
  sqlite3* db = std::exchange(db_, nullptr);
  // Unlike sqlite3_close_v2, this refuses while statements remain and leaves the handle open, so
  // its message can be read before the deferred close below.
  if (sqlite3_close(db) == SQLITE_OK) return {};
  Error error = storage_error(db);
  sqlite3_close_v2(db);
  return fail(std::move(error));
}

}  // namespace quillmere::storage::sqlite
