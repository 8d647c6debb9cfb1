/*
 * Turns the text of a write folder into a location below the vault, and a written file's path back
 * into the text shown to callers. Both resolvers share one check of the folder text and differ
 * only in what they return: a plain joined path or a vault entry.
 */
#include "mcp/engine_tools/write_path.hpp"

#include <vector>

#include "mcp/engine_tools/relative_path.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

std::expected<std::string, std::string> checked_folder_text(std::string_view relative) {
  std::string_view text = text::trim(relative);
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  auto valid = validate_relative_path(text);
  if (!valid) return valid;
  size_t start = 0;
  // Runs one index past the end so that the last segment is closed like the others. In "a//b" the
  // separator at index 1 moves start to 2, and the one at index 2 then equals start, which means
  // an empty segment.
  for (size_t i = 0; i <= valid->size(); ++i) {
    if (i < valid->size() && !is_separator((*valid)[i])) continue;
    if (i == start)
      return std::unexpected("the write path must not contain an empty segment (e.g. a//b)");
    start = i + 1;
  }
  return valid;
}

// The path's elements without the empty one a trailing separator leaves.
std::vector<fs::path> elements(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& element : path)
    if (!element.empty()) out.push_back(element);
  return out;
}

}  // namespace

std::expected<fs::path, std::string> resolve_write_path(const fs::path& vault,
                                                        std::string_view relative) {
  auto folder = checked_folder_text(relative);
  if (!folder) return std::unexpected(folder.error());
  return vault / *folder;
}

std::expected<VaultEntry, std::string> resolve_write_folder(const fs::path& vault,
                                                            std::string_view relative) {
  auto folder = checked_folder_text(relative);
  if (!folder) return std::unexpected(folder.error());
  return vault_entry(vault, *folder);
}

std::string vault_relative(const fs::path& vault, const fs::path& file) {
  const std::vector<fs::path> root = elements(vault);
  const std::vector<fs::path> target = elements(file);
  fs::path shown = file;
  // The target must be strictly longer, which keeps std::equal inside it and shows the vault
  // itself as a whole path. Comparing elements rather than characters keeps /vault2/a.md from
  // counting as inside /vault.
  if (target.size() > root.size() && std::equal(root.begin(), root.end(), target.begin())) {
    shown.clear();
    for (size_t i = root.size(); i < target.size(); ++i) shown /= target[i];
  }
  // The separator here is "/" already; a "\" is part of a file name and stays.
  return text::utf8::to_valid_lossy(shown.native());
}

}  // namespace quillmere::mcp::engine_tools
