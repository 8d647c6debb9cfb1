// The one rule that turns a vault-relative path from an agent into a file inside the
// vault; used by resources/read and by the read_doc tool.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere::mcp {

// The canonical path of an existing entry inside the vault (links resolved), or the
// failure text shown to the agent. Refused: blank, absolute or rooted paths, NUL, "..",
// components that begin with "." (hidden folders such as .obsidian or .git, which the
// listing hides and which may hold tokens), and anything whose resolved target lies
// outside the vault or inside a hidden folder of it.
std::expected<std::filesystem::path, std::string> resolve_vault_path(
    const std::filesystem::path& vault, std::string_view relative);

// "file does not exist or is not readable: " and the error's text.
std::string not_readable(const std::error_code& error);

}  // namespace quillmere::mcp
