// The vault's file rules for the agent tools: clean vault-relative paths, where agent
// writes may land, file operations that never follow a symbolic link below the vault root,
// and modification times as the tools show them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "files/files.hpp"

namespace quillmere::mcp::engine_tools {

// "C:" and the like: an ASCII letter followed by a colon at the start of a component.
bool is_drive_prefix(std::string_view component);

// The trimmed path, or the reason it is refused ("must not be empty", "must not contain
// `..`", ...). Both "/" and "\" count as separators for these lexical refusals, so a path
// written for Windows cannot slip through; control characters (NUL, line breaks, ...) are
// refused as well.
Result<std::string> validate_relative_path(std::string_view path);

// A file or folder inside the vault, named by plain components: never empty, "." or "..".
struct VaultEntry {
  std::filesystem::path vault;
  std::vector<std::string> components;

  std::filesystem::path absolute() const;
  // This entry followed by the components of `relative` (see path_components).
  VaultEntry join(std::string_view relative) const;
};

// `relative` split at "/" only ("\" is an ordinary file-name byte on this system), with
// empty and "." components dropped. The caller has already refused "..".
std::vector<std::string> path_components(std::string_view relative);

VaultEntry vault_entry(const std::filesystem::path& vault, std::string_view relative);

// The entry's own metadata (a link is not followed). A link anywhere below the root gives
// ELOOP.
std::expected<struct stat, std::error_code> stat_entry(const VaultEntry& entry);

// Creates the folder and every missing parent below the root.
std::expected<void, std::error_code> create_folders(const VaultEntry& entry);

// openat() of the entry with O_NOFOLLOW and O_CLOEXEC added to `flags`. Only a regular
// file is returned; anything else gives EISDIR (folders) or EINVAL.
std::expected<files::Fd, std::error_code> open_entry(const VaultEntry& entry, int flags,
                                                     mode_t mode = 0);

// Creates the entry holding all of `data`, or leaves nothing behind: the data is written and
// flushed to a hidden temporary file beside it, which then takes the entry's name unless
// something already holds that name (EEXIST, and the temporary file is removed).
std::expected<void, std::error_code> create_entry_whole(const VaultEntry& entry,
                                                        std::string_view data, mode_t mode);

// Removes the hidden temporary files that create_entry_whole leaves in `folder` when its
// process is killed mid-write: names it gives (".<name>.<pid>-<n>.tmp") whose process no
// longer runs, is this one, or wrote them over an hour ago. Other files, links and folders
// stay. Returns the number removed; a folder that cannot be opened gives 0.
size_t remove_stale_temporaries(const VaultEntry& folder);

struct AppendFailure {
  bool opened = false;  // false: the file could not be opened and was not touched
  std::error_code error;
  // True when the file holds exactly what it held before: a failed write was cut back to
  // the file's earlier length.
  bool restored = true;
};

// Appends all of `data` to the existing regular file (never creating it) and flushes it. A
// failed write or flush cuts the file back to its length before the call.
std::expected<void, AppendFailure> append_entry_whole(const VaultEntry& entry,
                                                      std::string_view data);

// The error's text; a refused link is named as such.
std::string io_error_text(const std::error_code& error);

// The vault path joined with `relative` after trimming, dropping trailing "/" and "\",
// the relative-path rule and the empty-segment rule; or the rule's message.
Result<std::filesystem::path> resolve_write_path(const std::filesystem::path& vault,
                                                 std::string_view relative);

// The same folder as an entry whose file operations never follow links.
Result<VaultEntry> resolve_write_folder(const std::filesystem::path& vault,
                                        std::string_view relative);

// `file` relative to `vault` when it lies inside it (compared component by component),
// else the whole path; "/" separates, and text that is not UTF-8 becomes U+FFFD.
std::string vault_relative(const std::filesystem::path& vault, const std::filesystem::path& file);

// True when `relative` is the write folder or lies below it, or is one of the allowed
// folders or lies below one. Whole components are compared with letter case ignored:
// "Notes" admits "notes/a.md" and "NOTES/a.md", "notes" does not admit "notes2/a.md", and
// "notes\a.md" is a file named so at the top of the vault, not one inside "notes".
bool inside_allowed_folder(std::string_view relative, std::string_view write_dir,
                           const std::vector<std::string>& write_allow_paths);

// Whole milliseconds since 1970-01-01 UTC, rounded down; nothing before 1970.
std::optional<int64_t> mtime_ms(const struct stat& info);

}  // namespace quillmere::mcp::engine_tools
