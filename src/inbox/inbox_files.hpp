// The files of a vault's `.inbox` as the passes see them: walked without following links,
// told apart (regular, link, other), moved under a free name, and the small files the inbox
// writes for itself read back. Shared by the passes of this module.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inbox/inbox.hpp"

namespace quillmere::inbox {

namespace fs = std::filesystem;

fs::path inbox_folder(const fs::path& vault);
bool is_folder_following_links(const fs::path& path);
// The name's bytes as valid UTF-8, invalid ones as U+FFFD.
std::string lossy(const std::string& native);

// An entry whose metadata cannot be read counts as a regular file: reading it says why not.
enum class FileKind { Regular, Link, Special };

struct Found {
  fs::path path;
  FileKind kind = FileKind::Regular;
  std::optional<struct stat> info;  // nullopt when its metadata could not be read
};

inline FileKind kind_of(const std::optional<struct stat>& info) {
  if (!info) return FileKind::Regular;
  if (S_ISLNK(info->st_mode)) return FileKind::Link;
  if (S_ISREG(info->st_mode)) return FileKind::Regular;
  return FileKind::Special;
}

// Calls `visit` with each non-partial file below `.inbox`, in no set order, until it returns
// false; links are files here and are never entered. `unlisted` hears "folder: error" of each
// folder that could not be listed.
template <typename Visit, typename Unlisted>
void for_each_inbox_file(const fs::path& inbox, Visit&& visit, Unlisted&& unlisted) {
  std::vector<fs::path> folders{inbox};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      unlisted(lossy(folder.native()) + ": " + ec.message());
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      std::optional<struct stat> info;
      if (struct stat read{}; ::lstat(path.c_str(), &read) == 0) info = read;
      if (info && S_ISDIR(info->st_mode)) {
        folders.push_back(path);
        continue;
      }
      if (is_partial_name(lossy(path.filename().native()))) continue;
      if (!visit(Found{path, kind_of(info), info})) return;
    }
  }
}

struct Walk {
  std::vector<Found> files;
  std::vector<std::string> unlisted;  // "folder: error" of folders that could not be listed
};

// The files of `for_each_inbox_file`, sorted by path.
Walk walk_inbox(const fs::path& inbox);

// `path` relative to `base`, with "/".
std::string relative_text(const fs::path& path, const fs::path& base);

// Moves one file into `destination` under a free name; returns the new path, or the Io error
// of the move that failed.
Result<fs::path> move_into(const fs::path& source, const fs::path& destination);

// Why a file left in `.inbox` after the text notes moved will never be converted, or nullopt
// for a document still to be converted.
std::optional<std::string> left_reason(const Found& found);

bool is_text_note(const Found& found);

// A small file of the inbox's own (a record or a reason), or nullopt when it is missing, not a
// regular file or larger than any the inbox writes.
std::optional<std::string> read_own_file(const fs::path& path);

}  // namespace quillmere::inbox
