/*
 * Wraps SQLite connections and prepared statements in move-only style owners that release their
 * handle on destruction and report failures as strings. Connection::open configures a database,
 * prepare hands out a Statement, and the caller binds values, steps through rows and reads
 * columns. A statement must be reset before it is bound again after stepping.
 */
#include "storage/vectors/sqlite_handle.hpp"

#include <utility>

namespace quillmere::storage::vectors::detail {

namespace {
// How long SQLite keeps retrying a locked database before a call fails as busy.
constexpr int kBusyTimeoutMs = 5000;
}

// The source is left null, which finalize accepts as a no-op, so the handle is released once.
// Without the self-check, a self-move would finalize the statement it keeps.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

void Statement::bind_int(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement runs.
void Statement::bind_text(int index, std::string_view value) {
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A span whose data pointer is null binds SQL NULL, not an empty blob.
void Statement::bind_blob(int index, std::span<const std::byte> value) {
  sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
}

std::expected<bool, std::string> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied before the reset, as later calls on the connection can overwrite it.
  std::string message = sqlite3_errmsg(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(message));
}

SqlResult Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// A reset alone keeps the old bindings; clearing them makes parameters not bound again read as
// NULL.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::column_int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// The text is fetched before its length because fetching may convert it to UTF-8 and change the
// byte count. The view lasts only until the statement is stepped, reset or finalized, or the
// column is converted.
std::string_view Statement::column_text(int column) const {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return {text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

// NULL and a zero-length blob both give an empty span; column_is_null tells them apart.
std::span<const std::byte> Statement::column_blob(int column) const {
  auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, column));
  return {data, data ? static_cast<size_t>(sqlite3_column_bytes(stmt_, column)) : 0};
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// sqlite3_close_v2 defers the real close while statements remain, so a Statement may outlive its
// Connection.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  sqlite3_close_v2(db_);
}

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Ownership is taken before the result is checked, because a failed open usually still returns a
  // handle that must be closed.
  Connection db(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(raw ? db.last_error() : std::string(sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // Setting the journal mode reads the file header, so a foreign file fails here.
  if (auto wal = db.exec("PRAGMA journal_mode=WAL"); !wal) return std::unexpected(wal.error());
  if (auto sync = db.exec("PRAGMA synchronous=NORMAL"); !sync) return std::unexpected(sync.error());
  return db;
}

// Only the first statement in sql is compiled. The length is passed along, so the view needs no
// terminator.
std::expected<Statement, std::string> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return Statement(stmt);
}

SqlResult Connection::exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  // SQLite allocated the message, so it is copied and then freed.
  std::string text = message ? message : last_error();
  sqlite3_free(message);
  return std::unexpected(std::move(text));
}

// No row and a NULL value both give 0.
std::expected<int64_t, std::string> Connection::query_int(std::string_view sql) const {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_int(0) : 0;
}

std::string Connection::last_error() const {
  return sqlite3_errmsg(db_);
}

}  // namespace quillmere::storage::vectors::detail
