// Reading JSON text that comes from outside: exactly one value, bounded in depth, with a
// fault that says where it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::text {

// Arrays and objects nested this deep (or deeper) are refused as a parse fault.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses `text` as exactly one JSON value (white space around it allowed). A fault is
// described as "{name} at line {line} column {column}", e.g. "expected value at line 1
// column 1", "trailing characters at line 1 column 4", "recursion limit exceeded at ...".
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);

// The reading of parse_json_value, with `reader` (a handler of the library's SAX events,
// e.g. its own value builder) building what is read.
template <class Reader>
std::expected<void, std::string> read_json_value(std::string_view text, Reader& reader);

// A JSON integer that is not negative, however the reader stored it.
std::optional<uint64_t> non_negative_integer(const nlohmann::json& value);

namespace json_read_detail {

// Byte position (1-based) of the opening bracket that reaches the depth limit, or 0.
size_t depth_limit_position(std::string_view text);
// "{name} at line {line} column {column}" for the 1-based byte `position` of `text`.
std::string describe(std::string_view text, std::string_view name, size_t position);
// The fault of a parse that stopped with the library's message `what` at byte `byte`, when
// the text was read only up to `too_deep_at` (0: read whole).
std::string parse_fault(std::string_view text, std::string_view what, size_t byte,
                        size_t too_deep_at);

}  // namespace json_read_detail

template <class Reader>
std::expected<void, std::string> read_json_value(std::string_view text, Reader& reader) {
  namespace detail = json_read_detail;
  // A byte-order mark is not white space.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(detail::describe(text, "expected value", 1));
  const size_t too_deep_at = detail::depth_limit_position(text);
  // Only the part up to the limit is parsed when it is reached: an earlier syntax fault
  // wins, and a huge nest is never built.
  const std::string_view parsed = too_deep_at ? text.substr(0, too_deep_at) : text;
  try {
    nlohmann::json::sax_parse(parsed.begin(), parsed.end(), &reader);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(detail::parse_fault(text, e.what(), e.byte, too_deep_at));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(detail::describe(text, "number out of range", text.size()));
  }
  if (too_deep_at)
    return std::unexpected(detail::describe(text, "recursion limit exceeded", too_deep_at));
  return {};
}

}  // namespace quillmere::text
