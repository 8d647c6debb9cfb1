// File operations below the vault root that never follow a symbolic link. Each one opens
// the path's folders one at a time from the vault root, so a link planted anywhere below
// the root (a folder or the file itself) cannot redirect a write outside the vault. The
// root itself is taken as configured, link or not.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/files.hpp"

namespace quillmere::mcp::engine_tools {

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

// Writes all of `data`; a short write continues where it stopped.
std::expected<void, std::error_code> write_whole(const files::Fd& file, std::string_view data);

// The error's text; a refused link is named as such.
std::string io_error_text(const std::error_code& error);

}  // namespace quillmere::mcp::engine_tools
