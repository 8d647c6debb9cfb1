/*
 * Builds errors and renders them as text. The factories fix the kind and the carried message; the
 * modifiers return changed copies, so a failure can gain a reason or a new display text on its way
 * up and still keep its kind and cause. The user-visible form prefers the replaced text, while the
 * diagnostic form is built from the original fields.
 */
#include "error.hpp"

#include "text/utf8.hpp"

namespace quillmere {

Error Error::config(std::string message) {
  return {ErrorKind::Config, std::move(message)};
}

Error Error::storage(std::string message, int code) {
  Error e{ErrorKind::Storage, std::move(message)};
  e.storage_code_ = code;
  return e;
}

Error Error::migrate(std::string message) {
  return {ErrorKind::Migrate, std::move(message)};
}

Error Error::io(std::filesystem::path path, std::error_code source) {
  Error e{ErrorKind::Io, source.message()};
  e.path_ = std::move(path);
  e.io_error_ = source;
  return e;
}

Error Error::invalid(std::string message) {
  return {ErrorKind::Invalid, std::move(message)};
}
Error Error::provider(std::string message) {
  return {ErrorKind::Provider, std::move(message)};
}
Error Error::index(std::string message) {
  return {ErrorKind::Index, std::move(message)};
}

Error Error::because(ErrorReason reason) const {
  Error e = *this;
  e.reason_ = reason;
  return e;
}

Error Error::shown_as(std::string text) const {
  Error e = *this;
  e.shown_ = std::move(text);
  return e;
}

// Starts from to_string(), so prefixes stack: a Storage error "disk full" with the context "ingest
// failed: " shows "ingest failed: Storage error: disk full", and a further context goes in front
// of that. message() stays "disk full".
Error Error::prefixed(std::string_view context) const {
  return shown_as(std::string(context) + to_string());
}

std::unexpected<Error> fail_shown(std::string text) {
  // Copies `text` into the message, because the next line moves it away into the display text.
  Error e = Error::invalid(text);
  return fail(e.shown_as(std::move(text)));
}

bool Error::has_cause() const {
  return kind_ == ErrorKind::Storage || kind_ == ErrorKind::Migrate || kind_ == ErrorKind::Io;
}

std::string display_path(const std::filesystem::path& path) {
  return text::utf8::to_valid_lossy(path.native());
}

std::string Error::to_string() const {
  // A replaced text is returned whole, without the prefix of the kind.
  if (shown_) return *shown_;
  switch (kind_) {
    case ErrorKind::Config:
      return "Config error: " + message_;
    case ErrorKind::Storage:
      return "Storage error: " + message_;
    case ErrorKind::Migrate:
      return "Migration failed: " + message_;
    case ErrorKind::Io:
      return "I/O error (" + display_path(path_) + "): " + message_;
    case ErrorKind::Invalid:
      return "Invalid data: " + message_;
    case ErrorKind::Provider:
      return "Provider error: " + message_;
    case ErrorKind::Index:
      return "Index error: " + message_;
  }
  // Reached only if kind_ holds none of the listed enumerators.
  return message_;
}

// Ignores shown_, so an error that was reworded or prefixed still reveals its original message and
// codes.
std::string Error::debug_string() const {
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  switch (kind_) {
    case ErrorKind::Config:
      return "Config(" + quoted(message_) + ")";
    case ErrorKind::Storage:
      return "Storage(" + quoted(message_) + ", code " + std::to_string(storage_code_) + ")";
    case ErrorKind::Migrate:
      return "Migrate(" + quoted(message_) + ")";
    case ErrorKind::Io:
      return "Io { path: " + quoted(display_path(path_)) + ", source: " + quoted(message_) +
             " (os error " + std::to_string(io_error_.value()) + ") }";
    case ErrorKind::Invalid:
      return "Invalid(" + quoted(message_) + ")";
    case ErrorKind::Provider:
      return "Provider(" + quoted(message_) + ")";
    case ErrorKind::Index:
      return "Index(" + quoted(message_) + ")";
  }
  return message_;
}

}  // namespace quillmere
