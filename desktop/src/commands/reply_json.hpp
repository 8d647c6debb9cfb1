// How command replies are written: JSON records keep their fields in declaration order
// (compact with text::to_compact_json), texts that are not valid UTF-8 are repaired
// character by character, and paths go out as their display text (display_path).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "text/compact_json.hpp"

namespace quillmere::desktop::commands {

using Json = nlohmann::ordered_json;

// Two-space indented JSON text without a final newline; invalid UTF-8 becomes U+FFFD.
std::string pretty(const Json& value);

}  // namespace quillmere::desktop::commands
