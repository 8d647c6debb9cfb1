/*
 * Keeps embeddings in a SQLite table and answers nearest-neighbour searches from an in-process
 * copy of it. A write commits to the database first and only then reaches the copy, as a patch or
 * a full sync. A search picks a pool of candidates from the copy, through the approximate index or
 * by a scan, and re-ranks that pool by the vectors stored in the database. `db_mutex` guards the
 * connection and `cache_mutex` the copy; where a function here holds both, `db_mutex` is taken
 * first.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "storage/sqlite/query.hpp"
#include "storage/vectors/ann_tuning.hpp"
#include "storage/vectors/distance.hpp"
#include "storage/vectors/store_state.hpp"
#include "storage/vectors/table.hpp"
#include "storage/vectors/top_k.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::storage::vectors {

namespace {

using sqlite::index_error;

constexpr const char* kDatabaseFile = "vectors.sqlite";
// With `db_mutex` held: runs `body` in a write transaction and then brings the in-process
// copy up to date, by `patch` with what `body` wrote when no other connection wrote since
// the last sync, else by a sync. `body` reports its own failures; a failed commit becomes
// `commit_prefix: cause`.
Result<void> write_and_patch(VectorStore::State& state, std::string_view commit_prefix,
                             const std::function<Result<void>()>& body,
                             const std::function<void(TableCopy&)>& patch)
    REQUIRES(state.db_mutex) {
  // Overwritten before `body` runs. Starting at true makes the full sync the default, and patching
  // needs a positive answer that the copy was current.
  bool stale = true;
  auto written = sqlite::in_transaction(
      *state.db, [&](sqlite::Connection&) REQUIRES(state.db_mutex) -> Result<void> {
        // Asked inside the transaction, before `body` writes, so no other connection can commit
        // between the answer and this write. Asked earlier, a foreign commit could slip in and the
        // patch would then go onto a copy that lacks those rows.
        auto is_stale = state.copy_is_stale();
        if (!is_stale)
          return fail(index_error("could not open the vector table", is_stale.error()));
        stale = *is_stale;
        return body();
      });
  if (!written) {
    // The body's failures are already Index errors; what is left is the transaction's.
    if (written.error().kind() == ErrorKind::Index) return written;
    // Failures of the transaction itself, such as a commit that does not go through, get the
    // caller's prefix here. In every failure case the function returns before the copy is touched.
    return fail(index_error(commit_prefix, written.error()));
  }
  if (stale) {
    // The rows are stored either way; a failed sync is retried by the next search.
    if (!state.sync()) state.synced = false;
  } else {
    // Reached only after the commit, so the copy never gains rows that were rolled back. The
    // exclusive lock waits for running searches to finish, so none of them sees a half-applied
    // patch.
    async::WriterLock cache_lock(state.cache_mutex);
    patch(state.copy);
  }
  return {};
}

// Rows a search re-ranks by their stored vectors for `limit` hits: enough that the rounding
// of the held rows seldom leaves one of the nearest out, so the pool rarely has to grow. Each
// costs a read of the database (about 15 us from the page cache). At 500k rows of the
// generated model's vectors, 8 more than the limit of 40 grew the pool in 3 of 120 searches,
// 24 more in none.
size_t rerank_pool(size_t limit) {
  // A limit of 10 gives a pool of 26, since the floor of 16 exceeds 5; a limit of 40 gives 60.
  // Half the limit takes over from the floor above 33.
  return limit + std::max<size_t>(limit / 2, 16);
}

// The nearest `limit` of `held` by the stored vectors, under the exact scan's order (distance,
// then slot). A row the database no longer holds (another process deleted it since the copy
// was read) keeps its held distance.
Result<std::vector<detail::Scored>> rerank_by_stored_vectors(
    VectorStore::State& state, const TableCopy& copy, const float* query,
    const std::vector<detail::Scored>& held, size_t limit) REQUIRES_SHARED(state.cache_mutex) {
  // Row ids are collected in the order of `held`, so `found[i]` and the floats from `i * dim` on
  // belong to `held[i]`.
  std::vector<int64_t> row_ids;
  row_ids.reserve(held.size());
  for (const auto& scored : held) row_ids.push_back(copy.matrix.row_id(scored.slot));
  std::vector<float> values;
  std::vector<uint8_t> found;
  if (auto read = state.read_stored_vectors(copy, row_ids, values, found); !read) {
    return fail(index_error("vector query failed", read.error()));
  }
  const size_t dim = copy.matrix.dim();
  // Holds fewer than `limit` entries when `held` does. Slots are carried over unchanged, so equal
  // stored distances are still ordered by slot.
  detail::TopK best(limit);
  for (size_t i = 0; i < held.size(); ++i) {
    const float distance =
        found[i] ? detail::squared_l2(query, values.data() + i * dim, dim) : held[i].distance;
    best.push({distance, held[i].slot});
  }
  return best.take_sorted();
}

// With `db_mutex` held: connects (creating the database when `create`) and reports
// whether the store's file is there.
Result<VectorStore::State::Presence> connect_table(VectorStore::State& state, bool create)
    REQUIRES(state.db_mutex) {
  auto presence = state.connect(create);
  if (!presence) return fail(index_error("could not open the vector table", presence.error()));
  return *presence;
}

}  // namespace

// Connects first and checks the dimension afterwards, so a store that cannot be reached is
// reported ahead of an unusable dimension. No table is created and no rows are read here.
Result<VectorStore> VectorStore::open(const std::filesystem::path& path, uint64_t dim) {
  // A bare relative name such as "store" has no parent path, so there is nothing to create ahead
  // of the store's own folder.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(Error::io(path.parent_path(), ec));
  }
  auto state = std::make_shared<State>();
  state->folder = path;
  state->file = path / kDatabaseFile;
  {
    async::MutexLock lock(state->db_mutex);
    if (auto connected = state->connect(true); !connected) {
      return fail(index_error(
          fmt::format("could not connect to the vector store at {}", display_path(path)),
          connected.error()));
    }
  }
  // The width is kept as an `int32_t`, so 2147483647 is the largest accepted. Checking before the
  // cast below keeps a larger value from turning into a different width.
  if (dim > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return fail(Error::config("vector dimension exceeds the i32 range"));
  }
  if (dim == 0) return fail(Error::config("vector dimension must be at least 1"));
  state->dim = static_cast<int32_t>(dim);
  {
    async::WriterLock lock(state->cache_mutex);
    // The copy starts without rows but with its width fixed; rows already in the database arrive
    // with a later sync.
    state->copy = TableCopy::empty(static_cast<size_t>(dim));
  }
  return VectorStore(std::move(state));
}

int32_t VectorStore::dim() const {
  return state_->dim;
}

const std::filesystem::path& VectorStore::path() const {
  return state_->folder;
}

Result<std::vector<std::string>> VectorStore::table_names() const {
  async::MutexLock lock(state_->db_mutex);
  auto presence = state_->connect(false);
  // A store without a file has no tables, which is an empty list and not an error. A failed
  // connect goes on to the shared error below, so it reads the same as a failed listing.
  if (presence && *presence == State::Presence::Missing) return std::vector<std::string>{};
  auto names = presence ? detail::list_tables(*state_->db)
                        : Result<std::vector<std::string>>(fail(presence.error()));
  if (!names)
    return fail(index_error("could not list the tables of the vector store", names.error()));
  return std::move(*names);
}

Result<bool> VectorStore::table_exists() const {
  auto names = table_names();
  if (!names) return fail(names.error());
  return std::ranges::find(*names, detail::kTableName) != names->end();
}

Result<uint64_t> VectorStore::count_rows() const {
  // `table_exists` takes `db_mutex` itself, so it has to finish before the lock below is taken.
  // The mutex is free in between, which is why the file's presence is checked again afterwards.
  auto exists = table_exists();
  if (!exists) return fail(exists.error());
  if (!*exists) return uint64_t{0};
  async::MutexLock lock(state_->db_mutex);
  auto presence = connect_table(*state_, false);
  if (!presence) return fail(presence.error());
  if (*presence == State::Presence::Missing) return uint64_t{0};
  auto rows = detail::count_rows(*state_->db);
  if (!rows) return fail(index_error("could not count vector rows", rows.error()));
  return static_cast<uint64_t>(*rows);
}

Result<VectorBatch> build_batch(const VectorStore& store, std::span<const std::string> ids,
                                std::span<const std::vector<float>> vectors) {
  const auto dim = static_cast<size_t>(store.dim());
  // Widths are checked before the counts, so input wrong in both ways is reported as a width
  // error. Equal widths are also what lets the flat layout find vector i at `i * dim`.
  for (size_t i = 0; i < vectors.size(); ++i) {
    if (vectors[i].size() != dim) {
      return fail(Error::invalid(fmt::format("vector {} has dimension {} but {} was expected", i,
                                             vectors[i].size(), dim)));
    }
  }
  if (ids.size() != vectors.size()) {
    return fail(
        index_error("could not build the vector batch",
                    fmt::format("{} chunk ids but {} vectors", ids.size(), vectors.size())));
  }
  VectorBatch batch;
  batch.chunk_ids.assign(ids.begin(), ids.end());
  batch.dim = store.dim();
  batch.values.reserve(vectors.size() * dim);
  for (const auto& vector : vectors)
    batch.values.insert(batch.values.end(), vector.begin(), vector.end());
  return batch;
}

Result<void> VectorStore::add_rows(std::span<const std::string> ids,
                                   std::span<const std::vector<float>> vectors) const {
  // An empty batch returns before connecting, so it creates neither the file nor the table.
  if (ids.empty()) return {};
  auto batch = build_batch(*this, ids, vectors);
  if (!batch) return fail(batch.error());

  State& state = *state_;
  async::MutexLock lock(state.db_mutex);
  if (auto presence = connect_table(state, true); !presence) return fail(presence.error());
  // Only selects the error text: a failed insert into a table made by this same call is reported
  // as a failure to create the table.
  bool created = false;
  std::vector<int64_t> row_ids;
  // Width check, table creation and insert share one transaction, so no other writer can create
  // the table with another width between the check and the insert.
  auto write = [&]() REQUIRES(state.db_mutex) -> Result<void> {
    auto table_dim = detail::stored_dim(*state.db);
    if (!table_dim) return fail(index_error("could not open the vector table", table_dim.error()));
    if (!*table_dim) {
      if (auto made = detail::create_chunks_table(*state.db, state.dim); !made) {
        return fail(index_error("could not create the vector table", made.error()));
      }
      created = true;
    } else if (**table_dim != state.dim) {
      return fail(index_error(
          "could not write vectors",
          fmt::format("the table holds vectors of dimension {}, not {}; rebuild the vector table "
                      "(reindex) after changing the embedding model",
                      **table_dim, state.dim)));
    }
    auto inserted = detail::insert_rows(*state.db, batch->chunk_ids, batch->values,
                                        static_cast<size_t>(state.dim));
    if (!inserted) {
      return fail(
          index_error(created ? "could not create the vector table" : "could not write vectors",
                      inserted.error()));
    }
    row_ids = std::move(*inserted);
    return {};
  };
  // Runs after the commit with the row ids the insert returned. The table flags are set as well
  // because this write may have created the table, and a search on a copy without `table_present`
  // returns nothing. With a width of 4, pair 2 takes the floats 8 to 11.
  auto append = [&](TableCopy& copy) {
    copy.table_present = true;
    copy.table_dim = state.dim;
    for (size_t i = 0; i < row_ids.size(); ++i) {
      copy.matrix.append(row_ids[i], batch->chunk_ids[i],
                         std::span<const float>(batch->values).subspan(i * state.dim, state.dim));
    }
  };
  return write_and_patch(state, "could not write vectors", write, append);
}

Result<void> VectorStore::delete_chunks(std::span<const std::string> ids) const {
  if (ids.empty()) return {};
  State& state = *state_;
  async::MutexLock lock(state.db_mutex);
  auto presence = connect_table(state, false);
  if (!presence) return fail(presence.error());
  // Nothing can be deleted from a missing file, and connecting with `false` avoids creating one
  // just to find that out.
  if (*presence == State::Presence::Missing) return {};
  // Filled by `remove` inside the transaction and read by `mark_dead` after it. It stays empty
  // when the table does not exist, which makes the patch remove nothing.
  std::vector<int64_t> removed;
  auto remove = [&]() REQUIRES(state.db_mutex) -> Result<void> {
    auto exists = detail::chunks_table_exists(*state.db);
    if (!exists) return fail(index_error("could not open the vector table", exists.error()));
    if (!*exists) return {};
    auto rows = detail::delete_rows(*state.db, ids);
    if (!rows) return fail(index_error("could not delete vectors", rows.error()));
    removed = std::move(*rows);
    return {};
  };
  // Works from the row ids the database reported, not the chunk ids asked for, so the copy loses
  // the same rows as the table. Compaction is considered once, after the whole batch is marked.
  auto mark_dead = [&](TableCopy& copy) {
    for (int64_t row_id : removed) copy.matrix.remove(row_id);
    copy.matrix.compact_if_sparse();
  };
  return write_and_patch(state, "could not delete vectors", remove, mark_dead);
}

Result<void> VectorStore::load() const {
  async::MutexLock lock(state_->db_mutex);
  if (auto synced = state_->sync(); !synced) {
    return fail(index_error("could not open the vector table", synced.error()));
  }
  return {};
}

Result<std::vector<VectorHit>> VectorStore::search(std::span<const float> query_vector,
                                                   size_t limit) const {
  State& state = *state_;
  // Has to finish before the shared lock is taken. `load` acquires `db_mutex`, and a writer holds
  // that while waiting for `cache_mutex`; taking them the other way round here could deadlock. A
  // failed load fails the search instead of answering from an older copy.
  if (auto loaded = load(); !loaded) return fail(loaded.error());
  async::ReaderLock cache_lock(state.cache_mutex);
  const TableCopy& copy = state.read_copy();
  if (!copy.table_present) return std::vector<VectorHit>{};
  // Compared with the width of the table that was read, not with the width this store was opened
  // with, since the distances run over the table's vectors.
  if (static_cast<int64_t>(query_vector.size()) != copy.table_dim) {
    return fail(index_error("could not build the vector query",
                            fmt::format("the query vector has dimension {} but the table's "
                                        "vectors have dimension {}",
                                        query_vector.size(), copy.table_dim)));
  }
  const auto& matrix = copy.matrix;
  const float* query = query_vector.data();
  // Capping at the live rows keeps a huge limit from inflating the pool. Returning on zero also
  // means the exact scan holds at least one row, so `back()` below has an element to read.
  limit = std::min(limit, matrix.live_rows());
  if (limit == 0) return std::vector<VectorHit>{};
  const bool through_index = copy.ann != nullptr;
  // For a limit of 40 the pools are 60, 240, 960 and so on. The exact scan ends at the latest once
  // the pool is larger than the number of live rows, because `held` then contains all of them.
  for (size_t pool = rerank_pool(limit);; pool *= 4) {
    detail::TopK nearest(pool);
    uint32_t exact_from = 0;
    if (through_index) {
      // Rows above the watermark were added after the index was trained and are unknown to it. The
      // index answers for the slots before `exact_from` and the scan for the rest; without an
      // index `exact_from` stays 0 and the scan covers everything.
      exact_from = matrix.first_slot_after(copy.ann_watermark);
      auto alive = [&matrix](int64_t row_id) {
        auto slot = matrix.slot_of(row_id);
        return slot && matrix.is_live(*slot);
      };
      // Without deletions among the covered rows, every candidate is alive.
      std::function<bool(int64_t)> keep;
      // No dead rows is not proof enough, because rows already dropped from the matrix are no
      // longer counted as dead while the index still lists them. If an index of 1000 rows lost 50
      // that way, `exact_from` is 950 and the filter is needed.
      if (matrix.dead_rows() != 0 || exact_from != copy.ann->size()) keep = alive;
      auto found = copy.ann->candidates(query, copy.ann->candidate_count(limit), keep);
      if (!found) return fail(index_error("vector query failed", found.error()));
      for (int64_t row_id : *found) {
        auto slot = matrix.slot_of(row_id);
        if (!slot || !matrix.is_live(*slot)) continue;
        // Candidates are scored again by the matrix, so they compete in the pool on the same scale
        // as the rows the scan below adds.
        nearest.push({matrix.distance(query, *slot), *slot});
      }
    }
    matrix.scan(query, exact_from, static_cast<uint32_t>(matrix.slots()), nearest);
    const std::vector<detail::Scored> held = nearest.take_sorted();
    auto best = rerank_by_stored_vectors(state, copy, query, held, limit);
    if (!best) return fail(best.error());
    // Every row left out of the pool is held at least as far as its last; when that distance,
    // less its rounding, is beyond the last hit, no row left out can be nearer.
    const bool certain =
        through_index || held.size() < pool ||
        held.back().distance - matrix.distance_error(held.back().distance) > best->back().distance;
    // If the last held distance is 0.90 with an error of 0.05, a last hit of 0.80 settles the
    // search, while one of 0.87 grows the pool. A tie grows it too, since a left-out row with a
    // lower slot would rank first. The index path makes a single pass: its candidate count follows
    // `limit`, so a larger pool would not bring in rows it missed.
    if (!certain) continue;
    std::vector<VectorHit> hits;
    hits.reserve(best->size());
    for (const auto& scored : *best)
      hits.push_back({matrix.chunk_id(scored.slot), scored.distance});
    return hits;
  }
}

// Works in three stages: decide under both locks whether an index is needed, build it with
// `db_mutex` free, then store it and hand it to the copy. A failed sync or an absent table is
// returned as an error; failures from building onwards come back as a "creation failed" text, and
// searches carry on with what they had.
Result<std::string> VectorStore::ensure_ann_index(uint64_t row_count, uint64_t min_rows) const {
  if (row_count == 0) return std::string("skipped (no vectors)");
  // The training minimum wins over a smaller `min_rows`. `row_count` is taken from the caller and
  // is not counted again here.
  const uint64_t threshold = std::max<uint64_t>(min_rows, detail::kAnnMinTrainingRows);
  if (row_count < threshold) {
    return fmt::format("skipped ({} rows < threshold {} (IVF_PQ needs >= {}); using flat scan)",
                       row_count, threshold, detail::kAnnMinTrainingRows);
  }

  State& state = *state_;
  dev_t device;
  ino_t inode;
  {
    async::MutexLock lock(state.db_mutex);
    if (auto synced = state.sync(); !synced) {
      return fail(index_error("could not open the vector table", synced.error()));
    }
    async::ReaderLock cache_lock(state.cache_mutex);
    if (!state.copy.table_present) {
      return fail(index_error("could not open the vector table",
                              "the store has no table named \"chunks\""));
    }
    // Remembered so that the last stage can tell whether the path still leads to the file these
    // rows came from.
    device = state.db_device;
    inode = state.db_inode;
    // A stored index stays while the rows it does not cover (searched exactly) are at most a
    // tenth of those it covers: retraining on every small ingest would cost seconds of all
    // cores each time.
    if (state.copy.ann || state.copy.ann_left_aside) {
      const auto& matrix = state.copy.matrix;
      uint32_t boundary = matrix.first_slot_after(state.copy.ann_watermark);
      uint64_t covered = 0;
      uint64_t uncovered = 0;
      for (uint32_t slot = 0; slot < matrix.slots(); ++slot) {
        if (!matrix.is_live(slot)) continue;
        (slot < boundary ? covered : uncovered) += 1;
      }
      // With 1000 covered rows, 100 newer ones keep the index and 101 rebuild it. Only live rows
      // count, so deleting covered rows lowers the allowance.
      if (uncovered * 10 <= covered) {
        return fmt::format(
            "skipped (the index covers {} rows; {} newer rows are scanned exactly until they "
            "exceed a tenth of them)",
            covered, uncovered);
      }
    }
  }

  // Training and tuning run under the shared lock only, so searches go on meanwhile.
  int64_t watermark = 0;
  // Starts as a failure only so that it can be declared outside the lock's scope and outlive it.
  Result<detail::AnnIndex> built = fail(Error::index(""));
  const detail::AnnTuningOptions tuning_options;
  detail::AnnTuningResult tuned;
  {
    async::ReaderLock cache_lock(state.cache_mutex);
    // Read under the same lock as the build, so the watermark matches the rows the index is
    // trained on. Rows added during later stages get higher ids and are therefore scanned exactly.
    watermark = state.copy.matrix.max_row_id();
    built = detail::AnnIndex::build(state.copy.matrix);
    if (built) tuned = detail::tune_search(*built, state.copy.matrix, tuning_options);
  }
  if (!built) return fmt::format("creation failed ({})", built.error().message());
  built->set_tuning(tuned.tuning);
  auto bytes = built->serialize();
  if (!bytes) return fmt::format("creation failed ({})", bytes.error().message());

  async::MutexLock lock(state.db_mutex);
  // `db_mutex` was free during training, so the file may have been removed or replaced. Its
  // identity is compared again because an index over one file's row ids would point at unrelated
  // rows in another.
  auto presence = state.connect(false);
  if (!presence || *presence == State::Presence::Missing || state.db_device != device ||
      state.db_inode != inode) {
    return std::string("creation failed (the vector table was replaced while the index was built)");
  }
  int64_t build_id = 0;
  auto stored = sqlite::in_transaction(*state.db, [&](sqlite::Connection& db) -> Result<void> {
    auto id = detail::store_ann(db, watermark, *bytes, built->tuning());
    if (!id) return fail(id.error());
    build_id = *id;
    return {};
  });
  if (!stored) return fmt::format("creation failed ({})", stored.error().message());
  // `db_mutex` is still held, so no write through this store falls between storing the index and
  // adopting it. Searches wait only for the assignments below, not for the training.
  async::WriterLock cache_lock(state.cache_mutex);
  // The tuning and the list count are taken out first because `built` may be moved from below, and
  // the log line still needs both.
  const detail::AnnSearchTuning tuning = built->tuning();
  const size_t lists = built->lists();
  // An index slower than the exact scan is kept in the database only, for what it covers.
  state.copy.ann_left_aside = tuning.scan_exactly;
  state.copy.ann =
      tuning.scan_exactly ? nullptr : std::make_shared<const detail::AnnIndex>(std::move(*built));
  state.copy.ann_build_id = build_id;
  // Set even when the index is left aside, since the coverage check of the next call measures from
  // this watermark.
  state.copy.ann_watermark = watermark;
  spdlog::info(
      "quillmere::storage::vectors: approximate index created; probing {} of {} lists and "
      "re-ranking {} candidates a hit finds {:.1f}% of the exact nearest {} of {} sample "
      "queries{} in {:.1f} ms a query, the exact scan takes {:.1f} ms{}",
      tuning.probes, lists, tuning.candidates_per_hit, tuned.recall * 100.0, tuning_options.hits,
      tuned.queries,
      tuned.reached
          ? ""
          : fmt::format(" (short of the {:.0f}% aimed at)", tuning_options.recall_target * 100.0),
      tuned.approximate_ms, tuned.exact_ms, tuning.scan_exactly ? ": searches scan exactly" : "");
  return std::string("created");
}

}  // namespace quillmere::storage::vectors
