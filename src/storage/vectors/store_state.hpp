// What a `VectorStore` handle shares: the connection to the store's database and the
// in-process copy of the table (its matrix and its approximate index), kept in step with
// the database. Failures are Storage errors (SQLite's message) or Io errors.
//
// Locking (checked by clang's thread-safety analysis): `db_mutex` guards the connection and
// the bookkeeping of what the copy has seen; the copy changes only while `db_mutex` is held,
// and then under `cache_mutex` exclusively, so searches scan it under a shared `cache_mutex`
// alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "async/mutex.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/vectors/ann_index.hpp"
#include "storage/vectors/matrix.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::storage::vectors {

// The in-process copy of one version of the table.
struct TableCopy {
  bool table_present = false;
  int64_t table_dim = 0;  // the width the table was created with
  detail::VectorMatrix matrix;
  std::shared_ptr<const detail::AnnIndex> ann;
  // The stored index was measured slower than the exact scan: it is not loaded, and every row
  // is scanned exactly, but it still covers the rows up to its watermark.
  bool ann_left_aside = false;
  int64_t ann_build_id = 0;
  int64_t ann_watermark = 0;
  // The database file the copy was read from.
  dev_t source_device = 0;
  ino_t source_inode = 0;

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

  async::Mutex db_mutex;
  // none while the database file is missing
  std::optional<sqlite::Connection> db GUARDED_BY(db_mutex);
  dev_t db_device GUARDED_BY(db_mutex) = 0;
  ino_t db_inode GUARDED_BY(db_mutex) = 0;
  bool synced GUARDED_BY(db_mutex) = false;
  int64_t synced_version GUARDED_BY(db_mutex) = 0;

  mutable async::SharedMutex cache_mutex;
  TableCopy copy GUARDED_BY(cache_mutex);

  // A connection of its own for the stored vectors searches re-rank by: a search holds
  // `cache_mutex` shared, so it must not wait for `db_mutex`, whose holder may be waiting
  // for `cache_mutex`.
  async::Mutex reader_mutex;
  std::optional<sqlite::Connection> reader GUARDED_BY(reader_mutex);
  dev_t reader_device GUARDED_BY(reader_mutex) = 0;
  ino_t reader_inode GUARDED_BY(reader_mutex) = 0;

  enum class Presence { Present, Missing };

  // With `db_mutex` held: (re)connects when the database file was replaced since the
  // connection was made; a missing file is created only when `create` is set.
  Result<Presence> connect(bool create) REQUIRES(db_mutex);
  // With `db_mutex` held: brings the copy up to the database's current version.
  Result<void> sync() REQUIRES(db_mutex) EXCLUDES(cache_mutex);
  // With `cache_mutex` held (shared will do): the stored vectors of `row_ids` of `copy`, as
  // `detail::read_vectors` gives them. Where the file is no longer the one the copy was read
  // from, none is found.
  Result<void> read_stored_vectors(const TableCopy& copy, std::span<const int64_t> row_ids,
                                   std::vector<float>& values, std::vector<uint8_t>& found)
      REQUIRES_SHARED(cache_mutex) EXCLUDES(reader_mutex);
  // With `db_mutex` held, inside a write transaction: true when another connection has
  // written since the last sync, so the copy cannot be patched in place.
  Result<bool> copy_is_stale() REQUIRES(db_mutex);
  // The copy, for a reader holding `cache_mutex` (shared will do).
  const TableCopy& read_copy() const REQUIRES_SHARED(cache_mutex) { return copy; }
  // The copy as the holder of `db_mutex` sees it: it changes only while `db_mutex` is held,
  // so that holder reads it without `cache_mutex`.
  const TableCopy& copy_under_db_mutex() const REQUIRES(db_mutex) NO_THREAD_SAFETY_ANALYSIS {
    return copy;
  }
};

}  // namespace quillmere::storage::vectors
