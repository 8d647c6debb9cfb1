/*
 * Carries out the archive, forget and restore actions on a document and puts vault-relative paths
 * into one spelling. Engine::set_lifecycle finds the document's row by path, lets apply change the
 * database, and returns the row's identity with a fresh chunk count and the status name from
 * target_lifecycle. A restore also has its chunks indexed again before they are counted. The whole
 * sequence runs inside with_parts, so a reindex cannot swap the stores halfway.
 */
#include "engine/lifecycle.hpp"

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/parts.hpp"
#include "storage/sqlite/documents.hpp"
#include "text/unicode.hpp"

namespace quillmere::engine {
namespace {

using storage::sqlite::DbPool;

const char* target_lifecycle(LifecycleAction action) {
  switch (action) {
    case LifecycleAction::Archive:
      return "archived";
    case LifecycleAction::Forget:
      return "deleted";
    case LifecycleAction::Restore:
      return "active";
  }
  return "active";
}

// Each action is two database calls, and the second runs only when the first has succeeded; the
// first error is handed back as it is.
Result<void> apply(const DbPool& pool, std::string_view doc_id, LifecycleAction action) {
  namespace db = storage::sqlite;
  switch (action) {
    case LifecycleAction::Archive:
      if (auto done = db::archive_document(pool, doc_id); !done) return done;
      return db::set_excluded_reason(pool, doc_id, "archived");
    case LifecycleAction::Forget:
      if (auto done = db::forget_document(pool, doc_id); !done) return done;
      return db::set_excluded_reason(pool, doc_id, "forgotten");
    case LifecycleAction::Restore:
      if (auto done = db::restore_document(pool, doc_id); !done) return done;
      return db::restore_archived_chunks(pool, doc_id);
  }
  return {};
}

}  // namespace

std::string normalize_rel_path(std::string_view path) {
  std::string_view trimmed = text::trim(path);
  while (trimmed.starts_with("./")) trimmed.remove_prefix(2);
  std::string out(trimmed);
  // Runs before the trailing slashes go, so that "notes\sub\" also loses its last separator and
  // becomes "notes/sub".
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<LifecycleChange> Engine::set_lifecycle(std::string_view path, LifecycleAction action) {
  if (read_only_) return fail(Error::invalid(std::string(kReadOnlyLifecycleMessage)));
  return with_parts([&](const EngineParts& parts) -> Result<LifecycleChange> {
    // The path is looked up exactly as given; normalize_rel_path is not applied here.
    auto document = storage::sqlite::get_document_by_path(parts.pool, path);
    if (!document) return fail(document.error());
    // The outer result tells a failed query from a successful one, the inner optional whether a
    // row was found.
    if (!*document) {
      return fail(Error::invalid(fmt::format(
          "note not found in the knowledge base: {} (the path must be relative to the vault "
          "root, e.g. notes/xxx.md)",
          path)));
    }
    const auto& row = **document;
    if (auto applied = apply(parts.pool, row.doc_id, action); !applied) {
      return fail(applied.error());
    }
    // Chunks reset by a reindex while the document was excluded lost their vectors.
    if (action == LifecycleAction::Restore) index_restored_chunks(parts, row.doc_id);
    // Counted after the change, so the figure describes the new state; a negative count would be
    // reported as 0 rather than wrap to a huge unsigned number.
    auto chunks = storage::sqlite::count_active_chunks(parts.pool, row.doc_id);
    if (!chunks) return fail(chunks.error());
    return LifecycleChange{row.doc_id, row.source_path, row.source_title,
                           static_cast<std::uint64_t>(std::max<std::int64_t>(*chunks, 0)),
                           target_lifecycle(action)};
  });
}

}  // namespace quillmere::engine
