// Which folders append_to_doc may write into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::mcp::engine_tools {

// True when `relative` is the write folder or lies below it, or is one of the allowed
// folders or lies below one. Components are compared byte for byte, as this file system
// does: "Notes" does not admit "notes/a.md", "notes" does not admit "notes2/a.md", and
// "notes\a.md" is a file named so at the top of the vault, not one inside "notes".
bool inside_allowed_folder(std::string_view relative, std::string_view write_dir,
                           const std::vector<std::string>& write_allow_paths);

}  // namespace quillmere::mcp::engine_tools
