/*
 * Keeps the in-process copy of the vector table in step with its SQLite file, reading only the
 * changes where it can. connect settles which file the path names now; sync then compares SQLite's
 * data version with the last one seen, gathers the differences through read_changes in one read
 * transaction, and patches the copy. Gathering needs only db_mutex, so searches go on meanwhile,
 * and cache_mutex is taken exclusively just for the patch. A missing or replaced file clears
 * `synced`, which makes the next read a whole one.
 */
#include "storage/vectors/store_state.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "storage/sqlite/query.hpp"
#include "storage/vectors/table.hpp"

namespace quillmere::storage::vectors {

namespace {

struct AnnChange {
  std::optional<detail::StoredAnnHeader> header;  // none: no stored index
  std::vector<std::byte> data;                    // set when the index must be loaded
};

// What the database holds beyond the copy, read inside one read transaction.
struct Changes {
  bool table_present = false;
  int64_t table_dim = 0;
  std::optional<detail::VectorMatrix> reload;  // replaces the whole matrix
  std::vector<int64_t> removed;
  // Rows newer than the copy's newest; stays empty when `reload` is set, which already holds them.
  detail::VectorMatrix added;
  std::optional<AnnChange> ann;  // none: the copy's index is current
};

// Row ids the copy holds (alive) but the database no longer does; false in `consistent`
// when the database holds an older row the copy never saw.
std::vector<int64_t> removed_rows(const detail::VectorMatrix& matrix,
                                  const std::vector<int64_t>& live, bool& consistent) {
  // Both sides ascend by row id, so one pass pairs them. With slots 1, 2, 4 and live 1, 4, 5, row
  // 2 is removed and 5 is left over as new; with live 1, 3, 4, row 3 is passed at slot 4 and
  // clears `consistent`.
  std::vector<int64_t> removed;
  consistent = true;
  size_t j = 0;
  const int64_t newest_known = matrix.max_row_id();
  for (uint32_t slot = 0; slot < matrix.slots(); ++slot) {
    int64_t row_id = matrix.row_id(slot);
    while (j < live.size() && live[j] < row_id) {
      consistent = false;
      ++j;
    }
    // A match counts even for a dead slot: read_rows_after removes a row without a usable vector
    // from the matrix while the table still holds it.
    if (j < live.size() && live[j] == row_id) {
      ++j;
    } else if (matrix.is_live(slot)) {
      removed.push_back(row_id);
    }
  }
  // Leftover ids above the newest known row are plain additions; one at or below it would be
  // missed by reading only later rows.
  if (j < live.size() && live[j] <= newest_known) consistent = false;
  return removed;
}

// A table of this many rows or more is read on several connections when it is read whole:
// at 500k rows, one connection took 6 s beside the other loading at start-up.
constexpr size_t kRowsReadInParallel = 65536;
constexpr size_t kReadingThreads = 4;

Result<Changes> read_changes(sqlite::Connection& db, const detail::TableFile& file,
                             const TableCopy& copy, bool fresh, size_t dim) {
  Changes changes;
  changes.added = detail::VectorMatrix(dim);
  auto table_dim = detail::stored_dim(db);
  if (!table_dim) return fail(table_dim.error());
  changes.table_present = table_dim->has_value();
  if (!changes.table_present) return changes;
  changes.table_dim = **table_dim;

  bool consistent = !fresh;
  if (consistent) {
    auto live = detail::live_row_ids(db);
    if (!live) return fail(live.error());
    changes.removed = removed_rows(copy.matrix, *live, consistent);
  }
  if (consistent) {
    if (auto read = detail::read_rows_after(db, copy.matrix.max_row_id(), changes.added); !read) {
      return fail(read.error());
    }
  } else {
    // The rows this read transaction sees; other connections read them only where they see
    // exactly these.
    auto live = detail::live_row_ids(db);
    if (!live) return fail(live.error());
    // These were worked out against the old matrix, which `reload` replaces.
    changes.removed.clear();
    changes.reload.emplace(dim);
    bool read = false;
    if (live->size() >= kRowsReadInParallel) {
      auto shared = detail::read_rows_in_parallel(file, *live, kReadingThreads, *changes.reload);
      if (!shared) return fail(shared.error());
      read = *shared;
    }
    if (!read) {
      // A parallel attempt that returned false may have filled some slots, so the matrix starts
      // over before this transaction's own connection reads every row.
      changes.reload.emplace(dim);
      changes.reload->reserve(live->size());
      if (auto whole = detail::read_rows_after(db, 0, *changes.reload); !whole) {
        return fail(whole.error());
      }
    }
  }

  auto header = detail::stored_ann_header(db);
  if (!header) return fail(header.error());
  // Build ids start at 1, so 0 stands for no index; on a fresh read it makes a stored index count
  // as new.
  int64_t known_build = fresh ? 0 : copy.ann_build_id;
  if (!*header) {
    if (known_build != 0 || copy.ann || copy.ann_left_aside) changes.ann = AnnChange{};
  } else if ((*header)->build_id != known_build) {
    const auto& tuning = (*header)->tuning;
    if (tuning && tuning->scan_exactly) {
      changes.ann = AnnChange{*header, {}};
      return changes;
    }
    auto data = detail::stored_ann_data(db);
    if (!data) return fail(data.error());
    changes.ann = AnnChange{*header, std::move(*data)};
  }
  return changes;
}

// Clears the old index state first, so an early return leaves nothing behind from an earlier
// build.
void apply_ann(TableCopy& copy, std::optional<AnnChange>& change, size_t dim) {
  if (!change) return;
  copy.ann.reset();
  copy.ann_left_aside = false;
  copy.ann_build_id = 0;
  copy.ann_watermark = 0;
  if (!change->header) return;
  // Recorded before the index is decoded, so one that cannot be used is not read again at each
  // sync: its id matches until another build is stored or the table is read whole.
  copy.ann_build_id = change->header->build_id;
  if (change->header->tuning && change->header->tuning->scan_exactly) {
    copy.ann_left_aside = true;
    copy.ann_watermark = change->header->watermark;
    return;
  }
  auto index = detail::AnnIndex::deserialize(change->data);
  if (!index || index->dim() != dim) {
    // Searches stay correct without it: every row is then scanned exactly.
    spdlog::warn("quillmere::storage::vectors: ignoring the stored approximate index: {}",
                 index ? "its width differs from the table's" : index.error().message());
    return;
  }
  if (change->header->tuning) index->set_tuning(*change->header->tuning);
  copy.ann = std::make_shared<const detail::AnnIndex>(std::move(*index));
  copy.ann_watermark = change->header->watermark;
}

}  // namespace

Result<VectorStore::State::Presence> VectorStore::State::connect(bool create) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno != ENOENT)
      return fail(Error::io(file, std::error_code(errno, std::generic_category())));
    if (!create) {
      db.reset();
      synced = false;
      return Presence::Missing;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error::io(folder, ec));
  } else if (db && info.st_dev == db_device && info.st_ino == db_inode) {
    // The path still names the file this connection was opened on; a file renamed over it would
    // have another inode.
    return Presence::Present;
  }
  auto opened = detail::open_database(file);
  if (!opened) return fail(opened.error());
  // The open may just have created the file, so its device and inode are read afterwards.
  if (::stat(file.c_str(), &info) != 0) {
    return fail(Error::io(file, std::error_code(errno, std::generic_category())));
  }
  db = std::move(*opened);
  db_device = info.st_dev;
  db_inode = info.st_ino;
  // Data versions compare only within one connection, so the old `synced_version` means nothing to
  // the new one.
  synced = false;
  return Presence::Present;
}

Result<void> VectorStore::State::sync() {
  auto presence = connect(false);
  if (!presence) return fail(presence.error());
  if (*presence == Presence::Missing) {
    async::WriterLock lock(cache_mutex);
    copy = TableCopy::empty(static_cast<size_t>(dim));
    return {};
  }
  // Read before the transaction: a commit landing between the two is seen now and merely looked
  // for again at the next sync. Taken afterwards, the version could cover a commit the copy lacks.
  auto version = sqlite::data_version(*db);
  if (!version) return fail(version.error());
  if (synced && *version == synced_version) return {};

  std::optional<Changes> changes;
  const detail::TableFile table_file{file, db_device, db_inode};
  const TableCopy& seen = copy_under_db_mutex();
  const bool read_all = !synced;
  auto read = sqlite::in_read_transaction(*db, [&](sqlite::Connection& connection) -> Result<void> {
    auto found = read_changes(connection, table_file, seen, read_all, static_cast<size_t>(dim));
    if (!found) return fail(found.error());
    changes = std::move(*found);
    return {};
  });
  // The copy and `synced` are still untouched here, so the next sync starts from the same state.
  if (!read) return read;

  async::WriterLock lock(cache_mutex);
  if (!changes->table_present) {
    copy = TableCopy::empty(static_cast<size_t>(dim));
  } else {
    copy.table_present = true;
    copy.table_dim = changes->table_dim;
    copy.source_device = db_device;
    copy.source_inode = db_inode;
    if (changes->reload) copy.matrix = std::move(*changes->reload);
    for (int64_t row_id : changes->removed) copy.matrix.remove(row_id);
    for (uint32_t slot = 0; slot < changes->added.slots(); ++slot) {
      copy.matrix.append_row_of(changes->added, slot);
    }
    copy.matrix.compact_if_sparse();
    apply_ann(copy, changes->ann, static_cast<size_t>(dim));
  }
  synced = true;
  synced_version = *version;
  return {};
}

Result<void> VectorStore::State::read_stored_vectors(const TableCopy& copy,
                                                     std::span<const int64_t> row_ids,
                                                     std::vector<float>& values,
                                                     std::vector<uint8_t>& found) {
  const auto width = static_cast<size_t>(dim);
  values.assign(row_ids.size() * width, 0.0f);
  found.assign(row_ids.size(), 0);
  async::MutexLock lock(reader_mutex);
  if (!reader || reader_device != copy.source_device || reader_inode != copy.source_inode) {
    // Dropped before the new open, so a failed or empty open leaves no reader on another file and
    // the next call tries again.
    reader.reset();
    auto opened = detail::open_reader_of({file, copy.source_device, copy.source_inode});
    if (!opened) return fail(opened.error());
    // Removed or replaced since the copy was read: the next search reads the new file.
    if (!*opened) return {};
    reader = std::move(**opened);
    reader_device = copy.source_device;
    reader_inode = copy.source_inode;
  }
  return detail::read_vectors(*reader, row_ids, width, values.data(), found.data());
}

Result<bool> VectorStore::State::copy_is_stale() {
  if (!synced) return true;
  // Commits made through `db` itself do not change this number; those of other connections do.
  auto version = sqlite::data_version(*db);
  if (!version) return fail(version.error());
  return *version != synced_version;
}

}  // namespace quillmere::storage::vectors
