// Where agent writes land: the write folder below the vault, and the display form of a
// written file's path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mcp/engine_tools/vault_files.hpp"

namespace quillmere::mcp::engine_tools {

// The vault path joined with `relative` after trimming, dropping trailing "/" and "\",
// the relative-path rule and the empty-segment rule; or the rule's message.
std::expected<std::filesystem::path, std::string> resolve_write_path(
    const std::filesystem::path& vault, std::string_view relative);

// The same folder as an entry whose file operations never follow links.
std::expected<VaultEntry, std::string> resolve_write_folder(const std::filesystem::path& vault,
                                                            std::string_view relative);

// `file` relative to `vault` when it lies inside it (compared component by component),
// else the whole path; "/" separates, and text that is not UTF-8 becomes U+FFFD.
std::string vault_relative(const std::filesystem::path& vault, const std::filesystem::path& file);

}  // namespace quillmere::mcp::engine_tools
