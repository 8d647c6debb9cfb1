// Lists the note files of a vault (.md, .markdown, .txt) from directory listings only,
// without opening any file. Folders and files whose names begin with "." are left out,
// and so are files beginning with "~$"; links are never descended into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"

namespace quillmere::ingestion {

struct VaultFile {
  std::filesystem::path path;  // the vault path as given, then the listed names
  std::string rel_path;        // components joined by "/"; the document's source_path
  std::string ext;             // "md", "markdown" or "txt"
  uint64_t file_size = 0;
  int64_t mtime_ms = 0;  // milliseconds since 1970-01-01 UTC, truncated; 0 before that
  // False when a name on the path is not valid UTF-8: `rel_path` then shows U+FFFD for
  // its invalid bytes, may equal another file's, and names no file.
  bool name_is_utf8 = true;

  bool operator==(const VaultFile&) const = default;
};

// A link with a note's name that the scan left out, and why.
struct SkippedLink {
  std::string rel_path;
  std::string reason;

  bool operator==(const SkippedLink&) const = default;
};

// The notes under `vault`, sorted by rel_path in byte order (then by path). The rel_paths of
// names that are valid UTF-8 are unique; those of other names are listed too, flagged, so
// that the ingest can report them. Links that are left out (dangling, pointing out of the
// vault or to neither a file nor a folder) go to `skipped` when given, in path order.
// Config error when `vault` is not a folder or its path holds a control character; Io error
// when a folder cannot be listed.
Result<std::vector<VaultFile>> scan_vault(const std::filesystem::path& vault,
                                          std::vector<SkippedLink>* skipped = nullptr);

// Appends the notes of `folder` and its subfolders (depth first) to `out`, and the links it
// leaves out to `skipped` when given. A folder that is (by device and inode) one of the
// folders the walk is already inside is not entered again.
Result<void> walk_vault_dir(const std::filesystem::path& vault, const std::filesystem::path& folder,
                            std::vector<VaultFile>& out,
                            std::vector<SkippedLink>* skipped = nullptr);

// One path component as text: the root as "\", a name as its characters with invalid
// UTF-8 replaced by U+FFFD.
std::string component_to_string(const std::filesystem::path& component);

}  // namespace quillmere::ingestion
