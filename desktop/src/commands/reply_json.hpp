// How command replies are written: JSON records keep their fields in declaration order,
// texts that are not valid UTF-8 are repaired character by character, and paths go out as
// their display text.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::desktop::commands {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 becomes U+FFFD.
std::string compact(const Json& value);
// Two-space indented JSON text without a final newline; invalid UTF-8 becomes U+FFFD.
std::string pretty(const Json& value);

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace quillmere::desktop::commands
