/*
 * Decides whether the two folders a reindex wipes may be deleted at all. Both configured paths are
 * resolved to absolute form and compared with places that must survive; the first match becomes
 * the reason in a Config error. Nothing is changed here, so the check has to run before any
 * deletion.
 */
#include "engine/rebuild_folders.hpp"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "config_store/paths.hpp"

namespace quillmere::engine {
namespace {

namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) absolute = fs::absolute(path).lexically_normal();
  // A trailing slash leaves an empty last component, which would make "/data/index/" differ from
  // "/data/index"; a bare root has no relative part and is kept.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

// True when `inner` is `outer` or lies below it.
bool holds(const fs::path& outer, const fs::path& inner) {
  // Compares whole components, so "/data/note" does not hold "/data/notes".
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

std::optional<std::string> why_not_deletable(const fs::path& folder, const config::Config& config) {
  if (folder == folder.root_path()) return "a filesystem root";
  if (const char* home = std::getenv("HOME"); home && *home && folder == resolved(home)) {
    return "the home folder";
  }
  if (auto paths = config_store::app_paths(); paths && folder == resolved(paths->config_dir)) {
    return "the application's home folder";
  }
  // Only this direction is refused: with the vault at /data/notes, the folder /data is rejected
  // but /data/notes/index passes.
  if (holds(folder, resolved(config.vault_path))) return "the vault or a folder holding it";
  if (holds(folder, resolved(config.sqlite_path))) return "a folder holding the database";
  return std::nullopt;
}

}  // namespace

Result<void> check_rebuild_folders(const config::Config& config) {
  const std::pair<const fs::path*, const char*> folders[] = {
      {&config.vector_table_path, "VECTOR_TABLE_PATH"},
      {&config.text_index_path, "TEXT_INDEX_PATH"}};
  for (auto [path, key] : folders) {
    if (auto reason = why_not_deletable(resolved(*path), config)) {
      return fail(Error::config(fmt::format(
          "reindex refuses to delete {}: it is {}. Point {} at a folder of its own and retry",
          display_path(*path), *reason, key)));
    }
  }
  return {};
}

}  // namespace quillmere::engine
