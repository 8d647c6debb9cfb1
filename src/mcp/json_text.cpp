#include "mcp/json_text.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <vector>

namespace quillmere::mcp {
namespace {

// Byte position (1-based) of the opening bracket that reaches the depth limit, or 0.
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

std::string fault_name(std::string_view what) {
  auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
  if (has("unexpected end of input")) return "EOF while parsing a value";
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

std::string describe(std::string_view text, std::string_view name, size_t position) {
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

bool integer_lexeme(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the value as the library's own reader does, but keeps an id wider than 64 bits as
// its digits instead of rounding it to a double.
class ExactIdReader {
 public:
  explicit ExactIdReader(Json& root) : dom_(root) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& lexeme) {
    if (!at_id() || !integer_lexeme(lexeme)) return dom_.number_float(v, lexeme);
    Json::binary_t digits(std::vector<std::uint8_t>(lexeme.begin(), lexeme.end()),
                          kExactNumberSubtype);
    return dom_.binary(digits);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    path_.push_back({'o', {}});
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    path_.back().key = k;
    return dom_.key(k);
  }
  bool end_object() {
    path_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    path_.push_back({'a', {}});
    return dom_.start_array(n);
  }
  bool end_array() {
    path_.pop_back();
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  struct Level {
    char kind;
    std::string key;
  };

  // The "id" of a message (alone or in a batch), or "params"."requestId" of one.
  bool at_id() const {
    size_t message = 0;
    if (!path_.empty() && path_[0].kind == 'a') message = 1;
    const size_t depth = path_.size() - message;
    if (depth == 1) return path_[message].kind == 'o' && path_[message].key == "id";
    if (depth == 2)
      return path_[message].kind == 'o' && path_[message].key == "params" &&
             path_[message + 1].kind == 'o' && path_[message + 1].key == "requestId";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Level> path_;
};

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string wire_text(const Json& value) {
  if (value.is_binary() && value.get_binary().has_subtype() &&
      value.get_binary().subtype() == kExactNumberSubtype)
    return std::string(value.get_binary().begin(), value.get_binary().end());
  if (value.is_array()) {
    std::string out = "[";
    for (const Json& element : value) {
      if (out.size() > 1) out.push_back(',');
      out += element.is_object() ? wire_text(element) : compact(element);
    }
    return out + "]";
  }
  if (!value.is_object()) return compact(value);
  // One level of members: the id sits at the top of a reply.
  std::string out = "{";
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (out.size() > 1) out.push_back(',');
    out += compact(Json(it.key()));
    out.push_back(':');
    out += it.value().is_binary() ? wire_text(it.value()) : compact(it.value());
  }
  return out + "}";
}

std::expected<Json, std::string> parse_json_value(std::string_view text) {
  // A byte-order mark is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(describe(text, "expected value", 1));
  const size_t too_deep_at = depth_limit_position(text);
  // Only the part up to the limit is parsed when it is reached: an earlier syntax fault
  // wins, and a huge nest is never built.
  const std::string_view parsed = too_deep_at ? text.substr(0, too_deep_at) : text;
  try {
    Json value;
    ExactIdReader reader(value);
    Json::sax_parse(parsed.begin(), parsed.end(), &reader);
    if (too_deep_at)
      return std::unexpected(describe(text, "recursion limit exceeded", too_deep_at));
    return value;
  } catch (const Json::parse_error& e) {
    const std::string_view what = e.what();
    const bool ran_out = what.find("end of input") != std::string_view::npos ||
                         what.find("missing closing quote") != std::string_view::npos;
    if (too_deep_at && (ran_out || e.byte >= too_deep_at))
      return std::unexpected(describe(text, "recursion limit exceeded", too_deep_at));
    return std::unexpected(describe(text, fault_name(what), e.byte));
  } catch (const Json::exception&) {
    return std::unexpected(describe(text, "number out of range", text.size()));
  }
}

std::optional<uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return uint64_t(value.get<int64_t>());
  return std::nullopt;
}

}  // namespace quillmere::mcp
