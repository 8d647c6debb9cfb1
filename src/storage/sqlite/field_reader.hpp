// Reads the fields of one record from a row and keeps the first failure, so a record
// reader is a flat list of field reads followed by one check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "storage/sqlite/statement.hpp"

namespace quillmere::storage::sqlite {

class FieldReader {
 public:
  explicit FieldReader(const Row& row) : row_(row) {}

  std::string text(std::string_view column) { return take(row_.text(column)); }
  std::optional<std::string> optional_text(std::string_view column) {
    return take(row_.optional_text(column));
  }
  std::optional<std::string> optional_text_lossy(std::string_view column) {
    return take(row_.optional_text_lossy(column));
  }
  std::int64_t int64(std::string_view column) { return take(row_.int64(column)); }
  std::optional<std::int64_t> optional_int64(std::string_view column) {
    return take(row_.optional_int64(column));
  }
  // A text column decoded by `parse` (an enumeration reader of codecs.hpp).
  template <class T>
  T parsed(std::string_view column, Result<T> (*parse)(std::string_view)) {
    auto stored = row_.text(column);
    if (!stored) return take(Result<T>(fail(stored.error())));
    return take(parse(*stored));
  }

  // The record when every read succeeded, else the first failure.
  template <class T>
  Result<T> finish(T record) {
    if (error_) return fail(std::move(*error_));
    return record;
  }

 private:
  template <class T>
  T take(Result<T> value) {
    if (value) return std::move(*value);
    if (!error_) error_ = value.error();
    return T{};
  }

  const Row& row_;
  std::optional<Error> error_;
};

}  // namespace quillmere::storage::sqlite
