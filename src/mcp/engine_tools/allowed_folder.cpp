/*
 * Decides by whole path components whether a vault path may be written: the write folder is tried
 * first, then each allowed folder.
 */
#include "mcp/engine_tools/allowed_folder.hpp"

#include <algorithm>

#include "mcp/engine_tools/vault_files.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

bool lies_within(const std::vector<std::string>& path, std::string_view folder) {
  const std::vector<std::string> prefix = path_components(folder);
  // A folder without components must admit nothing; std::equal over an empty prefix would be true
  // and let every path through.
  return !prefix.empty() && prefix.size() <= path.size() &&
         std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

bool inside_allowed_folder(std::string_view relative, std::string_view write_dir,
                           const std::vector<std::string>& write_allow_paths) {
  const std::vector<std::string> path = path_components(relative);
  if (lies_within(path, write_dir)) return true;
  return std::any_of(write_allow_paths.begin(), write_allow_paths.end(),
                     [&](const std::string& folder) { return lies_within(path, folder); });
}

}  // namespace quillmere::mcp::engine_tools
