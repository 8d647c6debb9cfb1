/*
 * Assembles what an ingest or reindex writes through: the data folder's lock first, then a
 * full-text index that has a writer. Both entry points return the two in one WritableIndex. A
 * failure at either step becomes an error that names the operation and keeps a held lock apart
 * from other causes.
 */
#include "engine/writable_index.hpp"

#include "engine/writer_lock.hpp"

namespace quillmere::engine {

using files::FolderLock;
using storage::text_index::Bm25Index;

Result<WritableIndex> WritableIndex::open(const config::Config& config,
                                          const std::shared_ptr<Bm25Index>& current,
                                          std::string_view operation) {
  auto lock =
      acquire_writer_lock(data_folder_lock_file(config.text_index_path), config.writer_lock_retry);
  if (!lock) return fail(writer_unavailable(operation, lock.error().busy, lock.error().reason));
  // The folder has a single writer, so an instance that already owns it is shared; opening another
  // would compete with it.
  if (current && current->has_writer()) return WritableIndex(std::move(*lock), current);
  return open_locked(config, std::move(*lock), operation);
}

Result<WritableIndex> WritableIndex::open_locked(const config::Config& config, FolderLock data_lock,
                                                 std::string_view operation) {
  auto index = Bm25Index::open_or_create(config.text_index_path, /*writable=*/true,
                                         config.writer_lock_retry);
  if (!index) {
    return fail(writer_unavailable(operation, index.error().is_busy(), index.error().to_string()));
  }
  return WritableIndex(std::move(data_lock), std::make_shared<Bm25Index>(std::move(*index)));
}

}  // namespace quillmere::engine
