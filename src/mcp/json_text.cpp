/*
 * Reads JSON messages and writes replies so that an id too wide for 64 bits survives the trip
 * digit for digit. parse_json_value feeds the reader's events through ExactIdReader, which passes
 * them on to the library's tree builder and swaps just an oversized id for a tagged binary value.
 * wire_text looks for that tag on the way out and writes the bytes bare, without quotes, leaving
 * the rest to the library's compact dump.
 */
#include "mcp/json_text.hpp"

#include <algorithm>
#include <vector>

namespace quillmere::mcp {
namespace {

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
    // An integer beyond 64 bits arrives here as a float together with its text: the id
    // 18446744073709551616 keeps its 20 digits, while 1e30 or 1.5 fails integer_lexeme and stays a
    // double.
    if (!at_id() || !integer_lexeme(lexeme)) return dom_.number_float(v, lexeme);
    Json::binary_t digits(std::vector<std::uint8_t>(lexeme.begin(), lexeme.end()),
                          kExactNumberSubtype);
    return dom_.binary(digits);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    // path_ mirrors the open containers, so each push needs its pop in end_object or end_array;
    // otherwise at_id would judge later numbers at the wrong depth.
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
    // A batch adds one outer array, which is skipped: for [{"id":N}] path_ has two levels, message
    // is 1 and depth is 1, the same depth as for {"id":N} alone.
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
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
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
  // Just the top members are checked for the tag; a tagged number nested deeper would come out as
  // the library's object of bytes and subtype.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (out.size() > 1) out.push_back(',');
    out += compact(Json(it.key()));
    out.push_back(':');
    out += it.value().is_binary() ? wire_text(it.value()) : compact(it.value());
  }
  return out + "}";
}

Result<Json> parse_json_value(std::string_view text) {
  Json value;
  ExactIdReader reader(value);
  if (auto read = text::read_json_value(text, reader); !read) return fail_shown(read.error());
  return value;
}

}  // namespace quillmere::mcp
