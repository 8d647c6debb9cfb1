// The pieces of the compact JSON that answers are stored and sent in: escaped strings and
// numbers in their shortest round-trip form, at the precision they were computed in.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::services::json_text {

// A JSON string: quote and backslash escaped, \b \t \n \f \r, other control characters as
// \u00xx; everything else, non-ASCII included, as UTF-8 (invalid bytes become U+FFFD).
void append_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same value: a whole value keeps ".0"
// (2.0), very large or small magnitudes take an exponent (1e-7, 1.5e20). A value that is
// not finite, or an absent one, is null.
void append_number(std::string& out, std::optional<float> value);
void append_number(std::string& out, std::optional<double> value);

// Writes one JSON object into `out`, its members in the order they are written; the object
// is closed when the writer goes away. An absent optional value is written as null.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // `"name":`, after a comma for every member but the first; the caller appends the value.
  std::string& key(std::string_view name);

  ObjectWriter& text(std::string_view name, std::string_view value);
  ObjectWriter& text(std::string_view name, const std::string& value) {
    return text(name, std::string_view(value));
  }
  ObjectWriter& text(std::string_view name, const char* value) {
    return text(name, std::string_view(value));
  }
  ObjectWriter& text(std::string_view name, const std::optional<std::string>& value);
  ObjectWriter& texts(std::string_view name, const std::vector<std::string>& values);
  ObjectWriter& real(std::string_view name, std::optional<float> value);
  ObjectWriter& real(std::string_view name, double value);
  template <std::integral Int>
  ObjectWriter& integer(std::string_view name, Int value) {
    key(name) += std::to_string(value);
    return *this;
  }
  template <std::integral Int>
  ObjectWriter& integer(std::string_view name, std::optional<Int> value) {
    if (value) return integer(name, *value);
    key(name) += "null";
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace quillmere::services::json_text
