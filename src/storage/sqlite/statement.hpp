// The thin RAII layer over one prepared sqlite3 statement: positional binding, stepping,
// and reading the current row's columns by name with typed, checked reads.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quillmere::storage::sqlite {

using Blob = std::vector<std::uint8_t>;

// The connection's most recent failure as a Storage error with SQLite's message and
// extended result code.
Error storage_error(sqlite3* db);

// A lower layer's failure as an Index error "{context}: {cause}". The cause is the error's
// own text (SQLite's message for a Storage error), or for an I/O error its whole text,
// which names the path.
Error index_error(std::string_view context, const Error& cause);
Error index_error(std::string_view context, std::string_view cause);

// A view of the row a statement is positioned on; valid until the statement steps again.
// Columns are found by their exact (case-sensitive) result name; the first match wins.
class Row {
 public:
  Row(sqlite3_stmt* stmt, const std::vector<std::string>& names) : stmt_(stmt), names_(&names) {}

  // Typed reads. A missing column fails with "no column found for name: {column}"; a value
  // of another storage class, or NULL where a value is required, fails with
  // "error occurred while decoding column \"{column}\": ...". Text must be valid UTF-8.
  Result<std::string> text(std::string_view column) const;
  Result<std::optional<std::string>> optional_text(std::string_view column) const;
  // As optional_text, but bytes that are not valid UTF-8 become U+FFFD instead of failing,
  // for texts that reach a user whatever was stored.
  Result<std::optional<std::string>> optional_text_lossy(std::string_view column) const;
  Result<std::int64_t> int64(std::string_view column) const;
  Result<std::optional<std::int64_t>> optional_int64(std::string_view column) const;
  Result<double> real(std::string_view column) const;
  // The integer of the column at a position (0 for the first), for unnamed results such
  // as "SELECT COUNT(*) ...".
  Result<std::int64_t> int64_at(int index) const;

  // Lenient reads that never fail: none when the column is missing, NULL or of another
  // storage class.
  std::optional<std::string> text_if_present(std::string_view column) const;
  std::optional<Blob> blob_if_present(std::string_view column) const;
  // As blob_if_present, without a copy: the bytes stay valid until the statement steps again.
  std::optional<std::span<const std::uint8_t>> blob_view_if_present(std::string_view column) const;

 private:
  std::optional<int> find(std::string_view column) const;
  Result<int> index_of(std::string_view column) const;
  Result<std::optional<std::string>> optional_text_at(int index, std::string_view column,
                                                      bool lossy = false) const;
  Result<std::optional<std::int64_t>> optional_int64_at(int index, std::string_view column) const;

  sqlite3_stmt* stmt_;
  const std::vector<std::string>* names_;
};

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the arguments to the parameters 1, 2, ... in order; stops at the first failure.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Rewinds the statement and binds the arguments afresh, so it can run again.
  template <class... Args>
  Result<void> rebind_all(const Args&... args) {
    reset();
    return bind_all(args...);
  }

  Result<void> bind(int index, std::nullopt_t);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, std::span<const std::uint8_t> value);
  Result<void> bind(int index, double value);
  template <std::integral T>
  Result<void> bind(int index, T value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  // Hands `pointer` to SQL functions that ask for a pointer of this `type`; the pointer must
  // outlive the statement's run, `type` must be a string literal.
  Result<void> bind_pointer(int index, void* pointer, const char* type);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done and returns the number of rows the statement changed.
  Result<std::uint64_t> run();
  // Rewinds the statement so it can run again with new bindings.
  void reset();
  Row row() const { return Row(stmt_, names_); }

 private:
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> check_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::vector<std::string> names_;
};

}  // namespace quillmere::storage::sqlite
