// The pieces of the compact JSON that answers are stored and sent in: escaped strings and
// numbers in their shortest round-trip form, at the precision they were computed in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::services::json_text {

// A JSON string: quote and backslash escaped, \b \t \n \f \r, other control characters as
// \u00xx; everything else, non-ASCII included, as UTF-8 (invalid bytes become U+FFFD).
void append_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same value: a whole value keeps ".0"
// (2.0), very large or small magnitudes take an exponent (1e-7, 1.5e20). A value that is
// not finite, or an absent one, is null.
void append_number(std::string& out, std::optional<float> value);
void append_number(std::string& out, std::optional<double> value);

}  // namespace quillmere::services::json_text
