// The write-path rule of the agent tools: what counts as a clean vault-relative path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::mcp::engine_tools {

// "C:" and the like: an ASCII letter followed by a colon at the start of a component.
bool is_drive_prefix(std::string_view component);

// The trimmed path, or the reason it is refused ("must not be empty", "must not contain
// `..`", ...). Both "/" and "\" count as separators for these lexical refusals, so a path
// written for Windows cannot slip through; control characters (NUL, line breaks, ...) are
// refused as well.
std::expected<std::string, std::string> validate_relative_path(std::string_view path);

}  // namespace quillmere::mcp::engine_tools
