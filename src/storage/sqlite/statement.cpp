/*
 * Turns one prepared sqlite3 statement into calls that report failure through Result, and reads
 * its columns without SQLite's silent type conversions. A caller binds values, steps, and asks for
 * a Row after a step that returned true. A Row owns nothing: it borrows the statement handle and
 * the name list that the Statement collected when it was built, so it must not outlive either.
 * Strict reads go through a column lookup and a storage class check, while the "if_present" reads
 * turn the same mismatches into an empty optional.
 */
#include "storage/sqlite/statement.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

#include "text/utf8.hpp"

namespace quillmere::storage::sqlite {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

Error decode_error(std::string_view column, std::string_view what) {
  return Error::storage(
      fmt::format("error occurred while decoding column \"{}\": {}", column, what));
}

Error mismatched(std::string_view column, int expected, int found) {
  return decode_error(column, fmt::format("mismatched types: expected SQL type {}, found {}",
                                          storage_class_name(expected), storage_class_name(found)));
}

// The text pointer is fetched before the byte count, because fetching the text may convert the
// value and the count then describes the converted form. The explicit length keeps NUL characters
// inside the text, and the "" stands in for a null pointer, from which std::string must not be
// built.
std::string column_text(sqlite3_stmt* stmt, int index) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
}

}  // namespace

// SQLite leaves a null handle when it cannot even allocate the connection, so there is no handle
// to ask for a message. Otherwise the message belongs to the latest call on the connection, so
// this must run before another call replaces it.
Error storage_error(sqlite3* db) {
  if (!db) return Error::storage("out of memory", SQLITE_NOMEM);
  return Error::storage(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

Error index_error(std::string_view context, const Error& cause) {
  return index_error(context, cause.kind() == ErrorKind::Io ? cause.to_string() : cause.message());
}

Error index_error(std::string_view context, std::string_view cause) {
  return Error::index(fmt::format("{}: {}", context, cause));
}

// ---- Row ----

std::optional<int> Row::find(std::string_view column) const {
  // The position found is zero-based, as the sqlite3_column functions expect it.
  for (size_t i = 0; i < names_->size(); ++i) {
    if ((*names_)[i] == column) return static_cast<int>(i);
  }
  return std::nullopt;
}

Result<int> Row::index_of(std::string_view column) const {
  if (auto index = find(column)) return *index;
  return fail(Error::storage(fmt::format("no column found for name: {}", column)));
}

Result<std::optional<std::string>> Row::optional_text(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return fail(index.error());
  return optional_text_at(*index, column);
}

Result<std::optional<std::string>> Row::optional_text_lossy(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return fail(index.error());
  return optional_text_at(*index, column, true);
}

Result<std::optional<std::string>> Row::optional_text_at(int index, std::string_view column,
                                                         bool lossy) const {
  // The type is asked for before the value is read, since SQLite leaves the reported type
  // undefined after a conversion. Nothing is coerced: an integer 5 in a text column fails with
  // "expected SQL type TEXT, found INTEGER".
  int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return fail(mismatched(column, SQLITE_TEXT, type));
  std::string value = column_text(stmt_, index);
  if (!text::utf8::is_valid(value)) {
    if (!lossy) return fail(decode_error(column, "text is not valid UTF-8"));
    value = text::utf8::to_valid_lossy(value);
  }
  return std::optional<std::string>(std::move(value));
}

Result<std::string> Row::text(std::string_view column) const {
  auto value = optional_text(column);
  if (!value) return fail(value.error());
  // The outer Result carries a failed read and the inner optional a NULL, so each needs its own
  // test before the string is moved out.
  if (!*value) return fail(decode_error(column, "unexpected NULL"));
  return std::move(**value);
}

Result<std::optional<std::int64_t>> Row::optional_int64(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return fail(index.error());
  return optional_int64_at(*index, column);
}

Result<std::optional<std::int64_t>> Row::optional_int64_at(int index,
                                                           std::string_view column) const {
  int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return fail(mismatched(column, SQLITE_INTEGER, type));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Row::real(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return fail(index.error());
  int type = sqlite3_column_type(stmt_, *index);
  if (type == SQLITE_NULL) return fail(decode_error(column, "unexpected NULL"));
  // An integer is refused too: a 3 stored as INTEGER fails here instead of being read as 3.0.
  if (type != SQLITE_FLOAT) return fail(mismatched(column, SQLITE_FLOAT, type));
  return sqlite3_column_double(stmt_, *index);
}

Result<std::int64_t> Row::int64_at(int index) const {
  // SQLite leaves reads outside the result columns undefined, so the position is checked first.
  // With two columns, 0 and 1 pass and 2 fails. The negative test comes first because the cast
  // would turn -1 into a huge size.
  if (index < 0 || static_cast<size_t>(index) >= names_->size()) {
    return fail(Error::storage(fmt::format("no column at position {}", index)));
  }
  const std::string& column = (*names_)[static_cast<size_t>(index)];
  auto value = optional_int64_at(index, column);
  if (!value) return fail(value.error());
  if (!*value) return fail(decode_error(column, "unexpected NULL"));
  return **value;
}

Result<std::int64_t> Row::int64(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return fail(index.error());
  return int64_at(*index);
}

std::optional<std::string> Row::text_if_present(std::string_view column) const {
  auto index = find(column);
  // Text comes back with the bytes it was stored with; the UTF-8 check of the strict reads is not
  // made here.
  if (!index || sqlite3_column_type(stmt_, *index) != SQLITE_TEXT) return std::nullopt;
  return column_text(stmt_, *index);
}

std::optional<Blob> Row::blob_if_present(std::string_view column) const {
  auto bytes = blob_view_if_present(column);
  if (!bytes) return std::nullopt;
  // The copy lets the bytes outlive the next step, unlike the view they are taken from.
  return Blob(bytes->begin(), bytes->end());
}

std::optional<std::span<const std::uint8_t>> Row::blob_view_if_present(
    std::string_view column) const {
  auto index = find(column);
  if (!index || sqlite3_column_type(stmt_, *index) != SQLITE_BLOB) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, *index));
  auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, *index));
  // SQLite returns a null pointer for a zero-length BLOB. It becomes an empty span, so that an
  // empty BLOB stays distinct from a missing or NULL column.
  if (!bytes) return std::span<const std::uint8_t>{};
  return std::span<const std::uint8_t>(bytes, size);
}

// ---- Statement ----

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
  // The names are copied once, as SQLite's own name pointers can become invalid while the
  // statement lives. A null name still takes an entry, which keeps list positions equal to column
  // positions.
  int count = sqlite3_column_count(stmt_);
  names_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names_.emplace_back(name ? name : "");
  }
}

// The source is left with a null statement, which sqlite3_finalize ignores, so the handle is
// finalized once. A Row taken from the source before the move still points at the source's name
// list and must be taken anew.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), names_(std::move(other.names_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalize the handle it is about to keep.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    names_ = std::move(other.names_);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return fail(storage_error(db_));
  return {};
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement runs.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::span<const std::uint8_t> value) {
  // A non-null pointer keeps an empty vector an empty BLOB rather than NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_pointer(int index, void* pointer, const char* type) {
  // The null destructor leaves ownership of the pointer with the caller.
  return check_bind(sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is read before the reset because it lives on the connection, where later calls may
  // replace it. The reset then ends the failed run, so the statement does not stay active.
  Error error = storage_error(db_);
  sqlite3_reset(stmt_);
  return fail(std::move(error));
}

Result<std::uint64_t> Statement::run() {
  // Rows that the statement produces are stepped over and discarded.
  while (true) {
    auto more = step();
    if (!more) return fail(more.error());
    if (!*more) break;
  }
  // SQLite keeps this count per connection, for the latest completed INSERT, UPDATE or DELETE, so
  // it has meaning after such a statement. Rows changed by triggers or foreign key actions are not
  // in it.
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
  // The result code only repeats a failure that the last step already reported. Bindings survive a
  // reset, so a parameter that is not bound again keeps its old value.
  sqlite3_reset(stmt_);
}

}  // namespace quillmere::storage::sqlite
