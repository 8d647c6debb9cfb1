/*
 * Builds JSON text by appending to a caller's string, with no document tree in between.
 * ObjectWriter places braces, commas and keys, and hands the values to the append functions, which
 * escape strings and format numbers. Numbers are taken apart into digits and exponent and laid out
 * again, so the choice between plain and exponent form is made here.
 */
#include "services/answer_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "text/compact_json.hpp"
#include "text/utf8.hpp"

namespace quillmere::services::json_text {
namespace {

// Writes the digits and decimal exponent of the shortest round-trip form: the decimal point
// stays inside the digits up to `max_point` places, then the exponent form takes over.
template <class Float>
void append_shortest(std::string& out, Float value, int max_point) {
  char buffer[64];
  // Without a precision argument, to_chars yields the fewest digits that read back to the same
  // value of this Float type.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const size_t e_pos = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_pos))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(scientific.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point

  // 100.0 arrives as 1e+02: digits "1", point 3, so two zeros and ".0" are added. Zero has point 1
  // and becomes "0.0".
  if (point >= length && point <= max_point) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= max_point) {
    out += std::string_view(digits).substr(0, static_cast<size_t>(point));
    out += '.';
    // 12.5 has digits "125" and point 2, which gives "12" and "5" around the dot.
    out += std::string_view(digits).substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00001 has point -4 and is still written out; 0.000001 has point -5 and becomes "1e-6".
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += std::string_view(digits).substr(1);
    }
    out += fmt::format("e{}", point - 1);
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += text::to_compact_json(text::utf8::to_valid_lossy(text));
}

void append_number(std::string& out, std::optional<float> value) {
  if (!value || !std::isfinite(*value)) {
    out += "null";
    return;
  }
  // Stays a float: widened to double, 0.1f would print as 0.10000000149011612.
  append_shortest(out, *value, 13);
}

void append_number(std::string& out, std::optional<double> value) {
  if (!value || !std::isfinite(*value)) {
    out += "null";
    return;
  }
  // 1e15 has point 16 and is written in full; 1e16 has point 17 and takes the exponent form.
  append_shortest(out, *value, 16);
}

std::string& ObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_string(out_, name);
  out_ += ':';
  // Returns the buffer itself, so exactly one value must be appended before the next key.
  return out_;
}

ObjectWriter& ObjectWriter::text(std::string_view name, std::string_view value) {
  append_string(key(name), value);
  return *this;
}

ObjectWriter& ObjectWriter::text(std::string_view name, const std::optional<std::string>& value) {
  if (value) return text(name, std::string_view(*value));
  key(name) += "null";
  return *this;
}

ObjectWriter& ObjectWriter::texts(std::string_view name, const std::vector<std::string>& values) {
  std::string& out = key(name);
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, values[i]);
  }
  out += ']';
  return *this;
}

ObjectWriter& ObjectWriter::real(std::string_view name, std::optional<float> value) {
  append_number(key(name), value);
  return *this;
}

ObjectWriter& ObjectWriter::real(std::string_view name, double value) {
  // The explicit optional picks the overload; a bare double would convert to either optional type
  // and be ambiguous.
  append_number(key(name), std::optional<double>(value));
  return *this;
}

}  // namespace quillmere::services::json_text
