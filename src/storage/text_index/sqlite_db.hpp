// The few SQLite calls the full-text index needs, with owned handles and error texts.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::storage::text_index {

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Failures carry SQLite's message.
template <class T>
using SqlResult = std::expected<T, std::string>;

SqlResult<Connection> open_connection(const std::filesystem::path& file, int flags);
SqlResult<Statement> prepare(sqlite3* db, std::string_view sql);
SqlResult<void> exec(sqlite3* db, const char* sql);
// Runs a prepared statement to its end, ignoring rows.
SqlResult<void> run(sqlite3* db, sqlite3_stmt* stmt);
std::string error_text(sqlite3* db);

void bind_text(sqlite3_stmt* stmt, int index, std::string_view value);

}  // namespace quillmere::storage::text_index
