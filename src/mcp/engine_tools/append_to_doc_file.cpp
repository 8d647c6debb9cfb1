/*
 * Appends text to an existing note anywhere in the vault that the write folder or the allowlist
 * covers. The checks on text, path, extension and folder come before the file is looked up; then
 * its type, its modification time against the one the caller last saw, and the text size are
 * checked. The shared append step then writes the block and, if the write folder can be resolved,
 * logs it.
 */
#include <fmt/format.h>

#include "mcp/engine_tools/allowed_folder.hpp"
#include "mcp/engine_tools/append_block_write.hpp"
#include "mcp/engine_tools/file_time.hpp"
#include "mcp/engine_tools/note_text.hpp"
#include "mcp/engine_tools/relative_path.hpp"
#include "mcp/engine_tools/write_files.hpp"
#include "mcp/engine_tools/write_path.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

constexpr int64_t kMtimeToleranceMs = 2;

bool mtime_matches(int64_t actual, int64_t expected) {
  // The difference of two 64-bit values can overflow 64 bits, and the expected one comes from the
  // caller. With 1000 expected, 998 to 1002 match and 1003 does not.
  const __int128 difference = __int128(actual) - __int128(expected);
  return difference <= kMtimeToleranceMs && difference >= -kMtimeToleranceMs;
}

}  // namespace

WriteResult append_to_doc_file(const std::filesystem::path& vault, std::string_view write_dir,
                               const std::vector<std::string>& write_allow_paths,
                               std::string_view path, std::string_view text,
                               std::optional<int64_t> expected_mtime_ms, uint64_t max_write_bytes,
                               const ClockReading& clock) {
  const std::string_view body = text::trim(text);
  if (body.empty()) return std::unexpected("content must not be empty");
  auto checked = validate_relative_path(path);
  if (!checked) return std::unexpected(checked.error());
  const std::string& relative = *checked;
  // Compared in lower case, so "a.MD" is accepted here, unlike in append_note.
  if (!text::ascii_lowercase(relative).ends_with(".md"))
    return std::unexpected("only .md notes can be appended to");
  if (!inside_allowed_folder(relative, write_dir, write_allow_paths))
    return std::unexpected(fmt::format(
        "refusing to write {}: it is neither inside the inbox {}/ nor listed in mcp.json "
        "write_allow_paths. Add its directory to the allowlist first",
        relative, write_dir));

  // The path is taken from the top of the vault, not from the write folder.
  const VaultEntry target = vault_entry(vault, relative);
  auto info = stat_entry(target);
  if (!info) {
    if (info.error() == std::errc::too_many_symbolic_link_levels)
      return std::unexpected(link_refused(relative));
    return std::unexpected(
        fmt::format("target does not exist or is unreadable: {} (append_to_doc only appends, never "
                    "creates): {}",
                    relative, io_error_text(info.error())));
  }
  // A directory may also have a name ending in ".md".
  if (!S_ISREG(info->st_mode)) return std::unexpected("target is not a file: " + relative);
  // A time that mtime_ms cannot give counts as 0. Without an expected time the comparison is
  // skipped altogether.
  const int64_t actual = mtime_ms(*info).value_or(0);
  if (expected_mtime_ms && !mtime_matches(actual, *expected_mtime_ms))
    return std::unexpected(fmt::format(
        "the file changed (expected mtime={}, actual {}). Call read_doc again for the latest "
        "content and mtime before appending",
        *expected_mtime_ms, actual));
  if (body.size() > max_write_bytes)
    return std::unexpected(
        fmt::format("content too large ({} bytes > {} bytes)", body.size(), max_write_bytes));

  // The note may lie outside the write folder, so failing to resolve that folder does not stop the
  // append; it just goes unlogged.
  std::optional<VaultEntry> log_folder;
  if (auto folder = resolve_write_folder(vault, write_dir)) log_folder = std::move(*folder);
  return append_block_to(
      {target, append_block("append_to_doc", body, clock), "append_to_doc", log_folder}, clock);
}

}  // namespace quillmere::mcp::engine_tools
