#include "mcp/vault_path.hpp"

#include <vector>

#include "mcp/engine_tools/vault_files.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHiddenRefused =
    "paths inside hidden folders or files (names beginning with \".\") are not served";

bool is_hidden(std::string_view component) {
  return component.size() > 1 && component[0] == '.' && component != "..";
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::string not_readable(const std::error_code& error) {
  return "file does not exist or is not readable: " + error.message();
}

std::expected<fs::path, std::string> resolve_vault_path(const fs::path& vault,
                                                        std::string_view relative) {
  const std::string_view path = text::trim(relative);
  if (path.empty()) return std::unexpected("path must not be empty");
  // The file system would end the name at a NUL and serve another file.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected("path must not contain NUL characters");
  if (path.starts_with("\\\\") || path.starts_with("//") ||
      (engine_tools::is_drive_prefix(path) && path.size() > 2 &&
       (path[2] == '/' || path[2] == '\\')))
    return std::unexpected(
        "only relative paths inside the vault are accepted (absolute paths are rejected)");
  const auto components = split_components(path);
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string_view c = components[i];
    if (i == 0 && (c.empty() || engine_tools::is_drive_prefix(c)))
      return std::unexpected("only relative paths inside the vault are accepted");
    if (c == "..")
      return std::unexpected("paths must not contain `..` (escaping the vault is not allowed)");
  }
  for (std::string_view c : components)
    if (is_hidden(c)) return std::unexpected(kHiddenRefused);

  std::error_code ec;
  const fs::path root = fs::canonical(vault, ec);
  if (ec) return std::unexpected("vault root is not accessible: " + ec.message());
  fs::path joined = vault;
  for (std::string_view c : components) joined /= fs::path(std::string(c));
  const fs::path target = fs::canonical(joined, ec);
  if (ec) return std::unexpected(not_readable(ec));

  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t)
      return std::unexpected("path escapes the vault and was rejected");
  for (; t != target.end(); ++t)
    if (is_hidden(t->native())) return std::unexpected(kHiddenRefused);
  return target;
}

}  // namespace quillmere::mcp
