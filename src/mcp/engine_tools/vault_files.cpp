#include "mcp/engine_tools/vault_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillmere::mcp::engine_tools {
namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

std::error_code os_error(int code) {
  return {code, std::system_category()};
}

// An O_PATH handle of a folder that is not a link, or the reason it is not one.
std::expected<files::Fd, std::error_code> open_folder_at(int parent, const char* name) {
  files::Fd folder(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(last_os_error());
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return std::unexpected(last_os_error());
  if (S_ISLNK(info.st_mode)) return std::unexpected(os_error(ELOOP));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error(ENOTDIR));
  return folder;
}

// The folder that holds the entry's last component (the root for an empty entry).
std::expected<files::Fd, std::error_code> open_parent(const VaultEntry& entry, bool create) {
  for (const std::string& name : entry.components)
    if (name.empty() || name == "." || name == "..") return std::unexpected(os_error(EPERM));
  // The root is the user's own setting and may itself be a link; a missing one is created
  // like any other folder of a write.
  files::Fd root(::open(entry.vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0 && create && errno == ENOENT) {
    std::error_code made;
    fs::create_directories(entry.vault, made);
    if (made) return std::unexpected(made);
    root = files::Fd(::open(entry.vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (root.get() < 0) return std::unexpected(last_os_error());
  std::expected<files::Fd, std::error_code> folder = std::move(root);
  const size_t folders = entry.components.empty() ? 0 : entry.components.size() - 1;
  for (size_t i = 0; i < folders; ++i) {
    const std::string& name = entry.components[i];
    if (create && ::mkdirat(folder->get(), name.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(last_os_error());
    auto next = open_folder_at(folder->get(), name.c_str());
    if (!next) return next;
    folder = std::move(next);
  }
  return folder;
}

const std::string& last_name(const VaultEntry& entry) {
  static const std::string kSelf = ".";
  return entry.components.empty() ? kSelf : entry.components.back();
}

}  // namespace

fs::path VaultEntry::absolute() const {
  fs::path out = vault;
  for (const std::string& c : components) out /= c;
  return out;
}

VaultEntry VaultEntry::join(std::string_view relative) const {
  VaultEntry out = *this;
  for (std::string& c : path_components(relative)) out.components.push_back(std::move(c));
  return out;
}

std::vector<std::string> path_components(std::string_view relative) {
  std::vector<std::string> components;
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '/') continue;
    const std::string_view piece = relative.substr(start, i - start);
    if (!piece.empty() && piece != ".") components.emplace_back(piece);
    start = i + 1;
  }
  return components;
}

VaultEntry vault_entry(const fs::path& vault, std::string_view relative) {
  return VaultEntry{vault, path_components(relative)};
}

std::expected<struct stat, std::error_code> stat_entry(const VaultEntry& entry) {
  auto parent = open_parent(entry, false);
  if (!parent) return std::unexpected(parent.error());
  struct stat info {};
  if (::fstatat(parent->get(), last_name(entry).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_os_error());
  if (S_ISLNK(info.st_mode)) return std::unexpected(os_error(ELOOP));
  return info;
}

std::expected<void, std::error_code> create_folders(const VaultEntry& entry) {
  auto parent = open_parent(entry, true);
  if (!parent) return std::unexpected(parent.error());
  if (entry.components.empty()) return {};
  const char* name = last_name(entry).c_str();
  if (::mkdirat(parent->get(), name, 0755) != 0 && errno != EEXIST)
    return std::unexpected(last_os_error());
  auto folder = open_folder_at(parent->get(), name);
  if (!folder) return std::unexpected(folder.error());
  return {};
}

std::expected<files::Fd, std::error_code> open_entry(const VaultEntry& entry, int flags,
                                                     mode_t mode) {
  if (entry.components.empty()) return std::unexpected(os_error(EISDIR));
  auto parent = open_parent(entry, false);
  if (!parent) return std::unexpected(parent.error());
  // O_NONBLOCK keeps a named pipe from stalling the call; it is cleared again below.
  files::Fd file(::openat(parent->get(), last_name(entry).c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
  if (file.get() < 0) return std::unexpected(last_os_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error(EINVAL));
  if ((flags & O_NONBLOCK) == 0)
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::expected<void, std::error_code> write_whole(const files::Fd& file, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(file.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) return std::unexpected(os_error(EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string io_error_text(const std::error_code& error) {
  if (error == std::errc::too_many_symbolic_link_levels)
    return "the path goes through a symbolic link, which agent writes never follow";
  if (error == std::errc::invalid_argument) return "not a regular file";
  return error.message();
}

}  // namespace quillmere::mcp::engine_tools
