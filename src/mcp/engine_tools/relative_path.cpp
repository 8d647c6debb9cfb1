/*
 * Judges a path by its characters alone, without touching the file system, and returns it trimmed
 * or with the first reason to refuse it. Separators are kept as written, so a backslash is not
 * turned into a slash.
 */
#include "mcp/engine_tools/relative_path.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// The Unicode control characters (general category Cc): C0, DEL and C1.
bool has_control_character(std::string_view path) {
  for (size_t pos = 0; pos < path.size();) {
    const char32_t cp = text::utf8::next(path, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') ||
          (component[0] >= 'a' && component[0] <= 'z'));
}

std::expected<std::string, std::string> validate_relative_path(std::string_view raw) {
  // Trimming comes first, so the later checks see only what will be returned.
  const std::string_view path = text::trim(raw);
  if (path.empty()) return std::unexpected("must not be empty");
  if (has_control_character(path))
    return std::unexpected("must not contain control characters (NUL, tab, line breaks)");
  if (path[0] == '/' || path[0] == '\\')
    return std::unexpected("must be a relative path (cannot start with / or \\)");
  // Catches "C:/x"; "C:x" has no separator here and is refused in the loop below.
  if (is_drive_prefix(path) && path.size() > 2 && (path[2] == '/' || path[2] == '\\'))
    return std::unexpected("must be a relative path (absolute paths are rejected)");
  size_t start = 0;
  // Runs one step past the last character so that the final component is checked too: in "a/.."
  // the ".." is only complete at i = 4.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view component = path.substr(start, i - start);
    // Only the first component starts at 0, so "a/C:" is not refused here.
    if (start == 0 && is_drive_prefix(component))
      return std::unexpected("must not contain a root or drive prefix");
    if (component == "..") return std::unexpected("must not contain `..`");
    start = i + 1;
  }
  return std::string(path);
}

}  // namespace quillmere::mcp::engine_tools
