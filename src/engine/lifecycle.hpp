// Archiving, forgetting and restoring a document without touching its note file, and the
// normal form of vault-relative paths that the agent tools compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::engine {

enum class LifecycleAction { Archive, Restore, Forget };

struct LifecycleChange {
  std::string doc_id;
  std::string path;          // the stored source_path
  std::string title;         // the stored source_title
  std::uint64_t chunks = 0;  // the document's active chunks after the change
  std::string lifecycle;     // "archived", "deleted" or "active"
};

// Trims Unicode white space, drops every leading "./", turns backslashes into slashes and
// drops trailing slashes, in that order. Letter case is kept: the result may name a file,
// and on this file system two names that differ in case are two files.
std::string normalize_rel_path(std::string_view path);

}  // namespace quillmere::engine
