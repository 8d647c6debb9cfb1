// The writable full-text index of one ingest or reindex: the data folder's writer lock and
// an index instance that owns the folder's single writer, released together when dropped.
#pragma once

#include <memory>
#include <string_view>

#include "config/config.hpp"
#include "error.hpp"
#include "files/folder_lock.hpp"
#include "ingestion/indexer/indexer.hpp"
#include "storage/text_index/bm25_index.hpp"

namespace quillmere::engine {

// Every pending chunk in batches of 64, ending with the approximate-index check.
inline const ingestion::indexer::IndexOptions kIndexOptions{std::nullopt, 64, true};

class WritableIndex {
 public:
  // Takes the data folder's writer lock, then uses `current` when it already holds a
  // writer, else opens a new instance with a writer. `operation` names the caller in the
  // error.
  static Result<WritableIndex> open(const config::Config& config,
                                    const std::shared_ptr<storage::text_index::Bm25Index>& current,
                                    std::string_view operation);
  // With the data folder's lock already held (a reindex that took it earlier).
  static Result<WritableIndex> open_locked(const config::Config& config,
                                           files::FolderLock data_lock, std::string_view operation);

  storage::text_index::Bm25Index& index() const { return *index_; }
  const std::shared_ptr<storage::text_index::Bm25Index>& shared() const { return index_; }

 private:
  WritableIndex(files::FolderLock lock, std::shared_ptr<storage::text_index::Bm25Index> index)
      : data_lock_(std::move(lock)), index_(std::move(index)) {}

  // Destroyed in reverse order: the index (and its writer) first, then the data lock.
  files::FolderLock data_lock_;
  std::shared_ptr<storage::text_index::Bm25Index> index_;
};

}  // namespace quillmere::engine
