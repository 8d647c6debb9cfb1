/*
 * Writes source cards as a JSON array by appending to a single string, with keys in a fixed order.
 * Strings go through append_string for escaping, and scores through json_number, which lays out
 * the shortest digits that read back as the same value. Missing optional values become null, so
 * each card carries the same keys.
 */
#include "engine/sources_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace quillmere::engine {
namespace {

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

template <class F>
void append_optional_number(std::string& out, std::optional<F> value) {
  // JSON has no notation for NaN or infinity, so these are written as null too.
  if (value && std::isfinite(*value)) {
    out += json_number(*value);
  } else {
    out += "null";
  }
}

// Lays out the shortest round-trip digits: plain up to `max_plain` integer digits, else
// with an exponent.
template <class F>
std::string format_shortest(F value, int max_plain) {
  char buffer[64];
  // Scientific form gives one layout to take apart, such as 1.5e+03 for 1500.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // For 1500 the digits are "15" and the exponent is 3, so the point belongs after 4 digits.
  const int point = exponent + 1;  // digits before the decimal point
  // Whole numbers are padded with zeros and keep a ".0": "15" with point 4 gives 1500.0, and zero
  // gives 0.0.
  if (length <= point && point <= max_plain) {
    out += digits + std::string(static_cast<size_t>(point - length), '0') + ".0";
  } else if (0 < point && point <= max_plain) {
    // The point falls inside the digits: "125" with point 2 gives 12.5.
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  } else if (-5 < point && point <= 0) {
    // Small values stay plain down to 0.00001: 0.00012 has the digits "12" and point -3, so three
    // zeros come first. A value of 0.000001 has point -5 and falls through to 1e-6.
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(point - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
  }
  return out;
}

}  // namespace

// Floats need their own overload: widened to double first, 0.1f would print as 0.10000000149011612
// instead of 0.1.
std::string json_number(float value) {
  return format_shortest(value, 13);
}
std::string json_number(double value) {
  return format_shortest(value, 16);
}

std::string sources_json(std::span<const retrieval::SourceCard> sources) {
  std::string out = "[";
  for (const auto& card : sources) {
    // Only the opening bracket is there before the first card, so a length above 1 means a comma
    // is due; an empty span gives "[]".
    if (out.size() > 1) out += ',';
    out += "{\"source_id\":";
    append_string(out, card.source_id);
    out += ",\"chunk_id\":";
    append_string(out, card.chunk_id);
    out += ",\"doc_id\":";
    append_string(out, card.doc_id);
    out += ",\"source_title\":";
    append_string(out, card.source_title);
    out += ",\"source_path\":";
    append_string(out, card.source_path);
    out += ",\"source_uri\":";
    append_optional_string(out, card.source_uri);
    out += ",\"source_type\":";
    append_string(out, card.source_type);
    out += ",\"knowledge_stage\":";
    append_string(out, card.knowledge_stage);
    out += ",\"importance\":" + std::to_string(card.importance);
    out += ",\"tags\":[";
    for (size_t i = 0; i < card.tags.size(); ++i) {
      if (i > 0) out += ',';
      append_string(out, card.tags[i]);
    }
    out += "],\"heading_path\":";
    append_optional_string(out, card.heading_path);
    out += ",\"doc_time\":";
    append_string(out, card.doc_time);
    out += ",\"source_time\":";
    append_string(out, card.source_time);
    out += ",\"chunk_text\":";
    append_string(out, card.chunk_text);
    out += ",\"vector_distance\":";
    append_optional_number(out, card.vector_distance);
    out += ",\"bm25_score\":";
    append_optional_number(out, card.bm25_score);
    out += ",\"final_score\":";
    // Wrapped in an optional only to share the check that turns a non-finite score into null.
    append_optional_number(out, std::optional<double>(card.final_score));
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace quillmere::engine
