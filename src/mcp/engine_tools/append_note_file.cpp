/*
 * Appends text to an existing note inside the write folder. The text, folder and path are checked
 * first, then the target is looked up, if need be a second time without a leading write folder
 * name. Extension and size are checked once the target is found, and the shared append step does
 * the writing and logging.
 */
#include <fmt/format.h>

#include <optional>
#include <string>

#include "mcp/engine_tools/append_block_write.hpp"
#include "mcp/engine_tools/note_text.hpp"
#include "mcp/engine_tools/relative_path.hpp"
#include "mcp/engine_tools/write_files.hpp"
#include "mcp/engine_tools/write_path.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// The last name of the path has a dot after its first character and ends in ".md".
bool has_md_extension(std::string_view relative) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  const std::string_view name = relative.substr(relative.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  // A file named just ".md" has its dot at 0 and is refused; "a.md" has it at 1 and passes. The
  // case must match, so "a.MD" is refused.
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// `relative` without the leading write folder, when it names the note by its path in the
// vault (as remember reports it) rather than inside the write folder.
std::optional<std::string> inside_write_dir(std::string_view relative, std::string_view write_dir) {
  const std::string prefix = std::string(write_dir) + '/';
  // The slash in the prefix keeps "inbox2/a.md" from matching "inbox", while "inbox/a.md" gives
  // "a.md". A path that is the prefix alone would leave no name.
  if (!relative.starts_with(prefix) || relative.size() == prefix.size()) return std::nullopt;
  return std::string(relative.substr(prefix.size()));
}

}  // namespace

WriteResult append_note_file(const std::filesystem::path& vault, std::string_view write_dir,
                             std::string_view path, std::string_view text, uint64_t max_write_bytes,
                             const ClockReading& clock) {
  const std::string_view body = text::trim(text);
  if (body.empty()) return std::unexpected("content must not be empty");
  auto folder = resolve_write_folder(vault, write_dir);
  if (!folder) return std::unexpected(folder.error());
  auto relative = validate_relative_path(path);
  if (!relative) return std::unexpected(relative.error());
  VaultEntry target = folder->join(*relative);
  auto info = stat_entry(target);
  // The path as sent has priority: with write folder "inbox", "inbox/a.md" first means
  // inbox/inbox/a.md, and only if that does not exist is a.md in the folder tried. Other errors,
  // such as a symbolic link, are kept and not retried.
  if (auto stripped = inside_write_dir(*relative, write_dir);
      !info && info.error() == std::errc::no_such_file_or_directory && stripped) {
    relative = std::move(*stripped);
    target = folder->join(*relative);
    info = stat_entry(target);
  }

  if (!info) {
    if (info.error() == std::errc::too_many_symbolic_link_levels)
      return std::unexpected(link_refused(path));
    return std::unexpected(fmt::format(
        "target does not exist: {} (append_note only appends to existing notes; use remember "
        "to create one)",
        path));
  }
  if (!has_md_extension(*relative)) return std::unexpected("only .md notes can be appended to");
  // The limit applies to the trimmed text, not to the block built from it.
  if (body.size() > max_write_bytes)
    return std::unexpected(
        fmt::format("content too large ({} bytes > {} bytes)", body.size(), max_write_bytes));
  return append_block_to({target, append_block("append", body, clock), "append_note", *folder},
                         clock);
}

}  // namespace quillmere::mcp::engine_tools
