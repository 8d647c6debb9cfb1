/*
 * Turns the JSON library's parse failures into short messages with a line and column, and finds
 * where nesting gets too deep before any value is built. read_json_value drives it:
 * depth_limit_position scans the text, the library then parses all of it or only the part up to
 * that bracket, and parse_fault decides which of the two faults to report. parse_json_value is the
 * same path with the library's DOM builder as the reader.
 */
#include "text/json_read.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace quillmere::text {
namespace {

std::string fault_name(std::string_view what) {
  auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
  if (has("unexpected end of input")) return "EOF while parsing a value";
  // Has to come after the test above: "unexpected end of input" also contains "expected end of
  // input".
  if (has("expected end of input")) return "trailing characters";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("control character"))
    return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("after backslash") || has("'\\u'") || has("surrogate")) return "invalid escape";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("invalid number") || has("exponent") || has("'-'")) return "invalid number";
  if (has("expected ':'")) return "expected `:`";
  if (has("expected ',' or ']'")) return "expected `,` or `]`";
  if (has("expected ',' or '}'")) return "expected `,` or `}`";
  if (has("expected string literal")) return "key must be a string";
  return "expected value";
}

}  // namespace

namespace json_read_detail {

// Brackets inside strings are skipped, so only real nesting counts. 128 opening brackets in a row
// return 128, while 127 return 0.
size_t depth_limit_position(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= kMaxJsonDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return 0;
}

std::string describe(std::string_view text, std::string_view name, size_t position) {
  // At the end of the input the library's byte count can be one past the text.
  position = std::min(position, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i + 1 < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", name, line, position - line_start);
}

std::string parse_fault(std::string_view text, std::string_view what, size_t byte,
                        size_t too_deep_at) {
  // Running out of input may only mean that the text was cut at the depth limit, so with a limit
  // reached it is reported as such.
  const bool ran_out = what.find("end of input") != std::string_view::npos ||
                       what.find("missing closing quote") != std::string_view::npos;
  if (too_deep_at && (ran_out || byte >= too_deep_at))
    return describe(text, "recursion limit exceeded", too_deep_at);
  return describe(text, fault_name(what), byte);
}

}  // namespace json_read_detail

std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text) {
  nlohmann::json value;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(value);
  // The builder throws on a syntax error by default; read_json_value catches that and returns it
  // as text.
  if (auto read = read_json_value(text, builder); !read) return std::unexpected(read.error());
  return value;
}

std::optional<uint64_t> non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A value built in code from a signed 5 is stored as signed, unlike a parsed 5. Floating-point
  // numbers such as 3.0 give nullopt.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return uint64_t(value.get<int64_t>());
  return std::nullopt;
}

}  // namespace quillmere::text
