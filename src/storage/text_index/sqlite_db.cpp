/*
 * Wraps SQLite's C calls so that handles are closed by their owners and failures come back as
 * message text, which is read from the connection right after the failing call.
 */
#include "storage/text_index/sqlite_db.hpp"

namespace quillmere::storage::text_index {

std::string error_text(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

SqlResult<Connection> open_connection(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the check, because SQLite usually hands out a handle even when opening fails, and
  // it must be closed; the message is copied before that happens.
  Connection db(raw);
  if (rc != SQLITE_OK) return std::unexpected(error_text(raw));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

SqlResult<Statement> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(error_text(db));
  }
  return Statement(raw);
}

SqlResult<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(error_text(db));
  }
  return {};
}

SqlResult<void> run(sqlite3* db, sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(error_text(db));
  return {};
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may end before the statement runs.
  sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace quillmere::storage::text_index
