// The one failure type of the core library, and the Result alias every fallible
// operation returns. Display texts are user-visible and fixed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere {

enum class ErrorKind { Config, Storage, Migrate, Io, Invalid, Provider, Index };

// Why a failure happened, for the callers that act on it rather than only show it. The
// kind and the text stay what they are; callers decide on this value, never on the text.
enum class ErrorReason {
  Unspecified,
  // A lock or a run that another writer holds: waiting and trying again may succeed.
  Busy,
  // The input document itself cannot be converted (unreadable, too large, malformed, no
  // text): the same file will fail the same way however often it is tried.
  UnusableDocument,
  // The caller asked the operation to stop, and it did: nothing is wrong with the input.
  Cancelled,
};

class Error {
 public:
  static Error config(std::string message);
  // `code` is the SQL layer's extended result code (0 when not from SQLite).
  static Error storage(std::string message, int code = 0);
  static Error migrate(std::string message);
  static Error io(std::filesystem::path path, std::error_code source);
  static Error invalid(std::string message);
  static Error provider(std::string message);
  static Error index(std::string message);

  ErrorKind kind() const { return kind_; }
  // The carried text: the message for text kinds, the inner error's text for Storage/Migrate,
  // the OS message for Io.
  const std::string& message() const { return message_; }
  const std::filesystem::path& path() const { return path_; }
  std::error_code io_error() const { return io_error_; }
  int storage_code() const { return storage_code_; }
  // True for Storage, Migrate and Io, which carry an underlying cause.
  bool has_cause() const;
  ErrorReason reason() const { return reason_; }
  // The same failure, with `reason` as its reason.
  Error because(ErrorReason reason) const;
  bool is_busy() const { return reason_ == ErrorReason::Busy; }
  Error as_busy() const { return because(ErrorReason::Busy); }
  // The same failure, displayed as `text` by to_string(): for an edge that words a failure
  // itself. Kind, reason, message and cause stay.
  Error shown_as(std::string text) const;
  // The same failure displayed after `context`: "ingest failed: Storage error: ...".
  Error prefixed(std::string_view context) const;

  // "Config error: ...", "I/O error (path): ...", etc.
  std::string to_string() const;
  // Diagnostics only: `Config("...")`, `Io { path: "...", source: ... }`.
  std::string debug_string() const;

  bool operator==(const Error&) const = default;

 private:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::filesystem::path path_;
  std::error_code io_error_;
  int storage_code_ = 0;
  ErrorReason reason_ = ErrorReason::Unspecified;
  std::optional<std::string> shown_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

// A failure an edge words itself (an Invalid error), displayed exactly as `text`.
std::unexpected<Error> fail_shown(std::string text);

// The display form of a path: lossy UTF-8, as shown in error texts.
std::string display_path(const std::filesystem::path& path);

}  // namespace quillmere
