#include "ingestion/vault_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "domain/note_files.hpp"
#include "files/path_text.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion {
namespace {

namespace fs = std::filesystem;

Error os_error(const fs::path& path, int err) {
  return Error::io(path, std::error_code(err, std::generic_category()));
}

int64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

struct RelativePath {
  std::string text;
  bool is_utf8 = true;  // every name on it is valid UTF-8
};

Result<RelativePath> relative_to_vault(const fs::path& vault, const fs::path& entry) {
  if (!starts_with_components(entry, vault))
    return fail(Error::invalid("path is outside the vault: " + display_path(entry)));
  RelativePath rel;
  auto e = entry.begin();
  for (const fs::path& part : vault)
    if (!part.empty()) ++e;
  for (; e != entry.end(); ++e) {
    if (e->empty()) continue;
    if (!rel.text.empty()) rel.text += '/';
    rel.text += component_to_string(*e);
    rel.is_utf8 = rel.is_utf8 && text::utf8::is_valid(e->native());
  }
  return rel;
}

// The listing data of a link entry that may become a note, or why it is left out: links
// whose target cannot be resolved or lies outside the vault, and links to anything but a
// file or folder. A link to a file takes the target's size and time, so that edits of the
// target are seen; a link to a folder keeps its own (reading it fails later and is
// reported by the ingest). The reason is an Invalid error's message.
Result<struct stat> link_listing(const fs::path& vault, const fs::path& link,
                                 const struct stat& own) {
  std::error_code ec;
  fs::path target = fs::canonical(link, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory)
      return fail(Error::invalid("skipped: the link's target does not exist"));
    return fail(Error::invalid("skipped: the link cannot be followed: " + ec.message()));
  }
  fs::path root = fs::canonical(vault, ec);
  if (ec || !starts_with_components(target, root))
    return fail(Error::invalid("skipped: the link points outside the vault"));
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    return fail(Error::invalid(std::string("skipped: the link cannot be followed: ") +
                               std::strerror(errno)));
  if (S_ISREG(st.st_mode)) return st;
  if (S_ISDIR(st.st_mode)) return own;
  return fail(Error::invalid("skipped: the link points to neither a file nor a folder"));
}

// The metadata of a listed entry itself (links not followed), or nothing when the
// entry was removed since the listing.
Result<std::optional<struct stat>> lstat_entry(int dir_fd, const char* name,
                                               const fs::path& folder) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return fail(os_error(folder, errno));
}

unsigned char entry_type(mode_t mode) {
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISLNK(mode)) return DT_LNK;
  if (S_ISREG(mode)) return DT_REG;
  return DT_UNKNOWN;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A folder by what it is, not by what its path says: a bind mount of an ancestor, or a path
// the operating system reads differently than it is written, opens a folder already entered.
struct FolderIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderIdentity&) const = default;
};

Result<void> walk_below(const fs::path& vault, const fs::path& folder,
                        std::vector<FolderIdentity>& descent, std::vector<VaultFile>& out,
                        std::vector<SkippedLink>* skipped);

}  // namespace

std::string component_to_string(const fs::path& component) {
  if (component.has_root_directory() && !component.has_relative_path() &&
      !component.has_root_name())
    return "\\";
  return text::utf8::to_valid_lossy(component.native());
}

Result<void> walk_vault_dir(const fs::path& vault, const fs::path& folder,
                            std::vector<VaultFile>& out, std::vector<SkippedLink>* skipped) {
  std::vector<FolderIdentity> descent;
  return walk_below(vault, folder, descent, out, skipped);
}

namespace {

Result<void> walk_below(const fs::path& vault, const fs::path& folder,
                        std::vector<FolderIdentity>& descent, std::vector<VaultFile>& out,
                        std::vector<SkippedLink>* skipped) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return fail(os_error(folder, errno));
  const int fd = ::dirfd(dir.get());
  struct stat own {};
  if (::fstat(fd, &own) != 0) return fail(os_error(folder, errno));
  const FolderIdentity identity{own.st_dev, own.st_ino};
  if (std::find(descent.begin(), descent.end(), identity) != descent.end()) return {};
  descent.push_back(identity);
  struct PopOnExit {
    std::vector<FolderIdentity>& descent;
    ~PopOnExit() { descent.pop_back(); }
  } pop_on_exit{descent};
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(os_error(folder, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    // The entry's own metadata is read only where the listing lacks it: for entries of
    // unknown kind and for accepted notes (size and time).
    std::optional<struct stat> st;
    auto read_own_stat = [&]() -> Result<bool> {
      auto own = lstat_entry(fd, entry->d_name, folder);
      if (!own) return fail(own.error());
      st = *own;
      return st.has_value();
    };
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      auto present = read_own_stat();
      if (!present) return fail(present.error());
      if (!*present) continue;
      type = entry_type(st->st_mode);
    }

    if (type == DT_DIR) {
      if (name.starts_with('.')) continue;
      auto walked = walk_below(vault, folder / name, descent, out, skipped);
      if (!walked) return walked;
      continue;
    }
    if (name.starts_with('.') || name.starts_with("~$")) continue;
    if (!domain::is_note_name(name)) continue;
    std::string ext = text::ascii_lowercase(*domain::name_extension(name));
    // Pipes, sockets and devices are never notes: reading one could block.
    if (type != DT_REG && type != DT_LNK) continue;
    if (!st) {
      auto present = read_own_stat();
      if (!present) return fail(present.error());
      if (!*present) continue;
    }

    fs::path path = folder / name;
    auto rel_path = relative_to_vault(vault, path);
    if (!rel_path) return fail(rel_path.error());
    if (type == DT_LNK) {
      auto listed = link_listing(vault, path, *st);
      if (!listed) {
        if (skipped) skipped->push_back({std::move(rel_path->text), listed.error().message()});
        continue;
      }
      st = *listed;
    }
    out.push_back({std::move(path), std::move(rel_path->text), std::move(ext),
                   static_cast<uint64_t>(st->st_size), mtime_ms_of(*st), rel_path->is_utf8});
  }
  return {};
}

}  // namespace

Result<std::vector<VaultFile>> scan_vault(const fs::path& vault,
                                          std::vector<SkippedLink>* skipped) {
  if (auto fault = files::path_text_fault("the vault path", vault.native()))
    return fail(Error::config(*fault));
  struct stat st {};
  if (::stat(vault.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(Error::config("vault is not a directory: " + display_path(vault)));
  std::vector<VaultFile> files;
  if (auto walked = walk_vault_dir(vault, vault, files, skipped); !walked)
    return fail(walked.error());
  if (skipped) {
    std::sort(skipped->begin(), skipped->end(),
              [](const SkippedLink& a, const SkippedLink& b) { return a.rel_path < b.rel_path; });
  }
  // Byte order of rel_path, then of the path: only names that are not valid UTF-8 can share
  // a rel_path, and the ingest skips those.
  std::sort(files.begin(), files.end(), [](const VaultFile& a, const VaultFile& b) {
    if (a.rel_path != b.rel_path) return a.rel_path < b.rel_path;
    return a.path.native() < b.path.native();
  });
  return files;
}

}  // namespace quillmere::ingestion
