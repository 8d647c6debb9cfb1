// What a `VectorStore` handle shares: the connection to the store's database and the
// in-process copy of the table (its matrix and its approximate index), kept in step with
// the database. Failures are Storage errors (SQLite's message) or Io errors.
//
// Locking: `db_mutex` guards the connection and the bookkeeping of what the copy has
// seen; the copy changes only while `db_mutex` is held, and then under `cache_mutex`
// exclusively, so searches scan it under a shared `cache_mutex` alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "storage/sqlite/connection.hpp"
#include "storage/vectors.hpp"
#include "storage/vectors/ann_index.hpp"
#include "storage/vectors/matrix.hpp"

namespace quillmere::storage::vectors {

// The in-process copy of one version of the table.
struct TableCopy {
  bool table_present = false;
  int64_t table_dim = 0;  // the width the table was created with
  detail::VectorMatrix matrix;
  std::shared_ptr<const detail::AnnIndex> ann;
  int64_t ann_build_id = 0;
  int64_t ann_watermark = 0;

  // No table yet: nothing to search.
  static TableCopy empty(size_t dim) {
    TableCopy copy;
    copy.matrix = detail::VectorMatrix(dim);
    return copy;
  }
};

struct VectorStore::State {
  std::filesystem::path folder;
  std::filesystem::path file;
  int32_t dim = 0;

  std::mutex db_mutex;
  std::optional<sqlite::Connection> db;  // none while the database file is missing
  dev_t db_device = 0;
  ino_t db_inode = 0;
  bool synced = false;
  int64_t synced_version = 0;

  mutable std::shared_mutex cache_mutex;
  TableCopy copy;

  enum class Presence { Present, Missing };

  // With `db_mutex` held: (re)connects when the database file was replaced since the
  // connection was made; a missing file is created only when `create` is set.
  Result<Presence> connect(bool create);
  // With `db_mutex` held: brings the copy up to the database's current version.
  Result<void> sync();
  // With `db_mutex` held, inside a write transaction: true when another connection has
  // written since the last sync, so the copy cannot be patched in place.
  Result<bool> copy_is_stale();
};

}  // namespace quillmere::storage::vectors
