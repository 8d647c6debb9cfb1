/*
 * Holds the SQL behind the vector table: it opens the database, creates and changes the chunk
 * rows, reads them into a VectorMatrix, and keeps one serialized approximate index beside them.
 * Row ids tie this together: they only grow, so a reader can ask for the rows after the newest it
 * has seen. read_slots and read_vectors begin read transactions of their own; the other functions
 * run in whatever transaction their caller has open, and those that write in several steps rely on
 * it to be undone as a whole.
 */
#include "storage/vectors/table.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "storage/sqlite/query.hpp"

namespace quillmere::storage::vectors::detail {

namespace {

using sqlite::Row;

// bytes_of and the vector memcpy calls below move floats to and from blobs as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "vectors are stored as little-endian f32; add byte swapping for this platform");

// Keeps every statement well under SQLite's limit on bound parameters.
constexpr size_t kIdsPerStatement = 500;
constexpr std::chrono::milliseconds kBusyTimeout{5000};

Result<int64_t> first_int(const Row& row) {
  return row.int64_at(0);
}

Result<bool> table_exists(Connection& db, const char* name) {
  auto found =
      sqlite::fetch_optional(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                             first_int, std::string_view(name));
  if (!found) return fail(found.error());
  return found->has_value();
}

// Indexes stored by older versions lack the measured tuning's columns.
Result<bool> has_tuning_columns(Connection& db) {
  auto found = sqlite::fetch_optional(
      db,
      "SELECT count(*) FROM pragma_table_info('store_ann_index') WHERE name IN ('probes', "
      "'candidates_per_hit', 'scan_exactly')",
      first_int);
  if (!found) return fail(found.error());
  return found->value_or(0) == 3;
}

std::span<const uint8_t> bytes_of(std::span<const float> values) {
  return {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace

// `page_size` comes first because the switch to WAL writes a new file's header, which fixes the
// size. With synchronous=NORMAL under WAL, a power cut may lose the latest commits but does not
// corrupt the file.
Result<Connection> open_database(const std::filesystem::path& file) {
  auto db = Connection::open(file, sqlite::OpenMode::ReadWriteCreate, kBusyTimeout);
  if (!db) return fail(db.error());
  // A row of 512 floats takes half a 4 KiB page, so two never share one; 16 KiB pages hold
  // seven. The page size only applies to a new, empty file. Setting the journal mode then
  // reads the file header, so a foreign file fails here.
  if (auto set = db->execute_script(
          "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
      !set) {
    return fail(set.error());
  }
  return db;
}

namespace {

Result<bool> names_the_file(const TableFile& file) {
  struct stat info {};
  if (::stat(file.path.c_str(), &info) == 0) {
    return info.st_dev == file.device && info.st_ino == file.inode;
  }
  if (errno == ENOENT) return false;
  return fail(Error::io(file.path, std::error_code(errno, std::generic_category())));
}

}  // namespace

Result<std::optional<Connection>> open_reader_of(const TableFile& file) {
  auto before = names_the_file(file);
  if (!before) return fail(before.error());
  if (!*before) return std::optional<Connection>{};
  // ReadWrite goes without creation, so a file removed since the check is not made anew as an
  // empty database.
  auto opened = Connection::open(file.path, sqlite::OpenMode::ReadWrite, kBusyTimeout);
  if (!opened) return fail(opened.error());
  // Replaced between the check and the open: the connection may have the new file.
  auto after = names_the_file(file);
  if (!after) return fail(after.error());
  if (!*after) return std::optional<Connection>{};
  return std::optional<Connection>(std::move(*opened));
}

Result<std::vector<std::string>> list_tables(Connection& db) {
  // An underscore matches any single character in LIKE, so it is escaped; otherwise 'store_%'
  // would also hide a table named storefront.
  return sqlite::fetch_all(
      db,
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' AND name NOT LIKE 'store\\_%' ESCAPE '\\' ORDER BY name",
      [](const Row& row) { return row.text("name"); });
}

Result<bool> chunks_table_exists(Connection& db) {
  return table_exists(db, kTableName);
}

Result<std::optional<int64_t>> stored_dim(Connection& db) {
  auto exists = chunks_table_exists(db);
  if (!exists) return fail(exists.error());
  if (!*exists) return std::optional<int64_t>{};
  auto dim = sqlite::fetch_count(db, "SELECT dim FROM store_schema");
  if (!dim) return fail(dim.error());
  return std::optional<int64_t>{*dim};
}

// AUTOINCREMENT keeps an id from being reused even after the newest row is deleted: when row 7
// goes, the next insert gets 8. Otherwise a new row could take an id a copy had already seen, and
// read_rows_after would miss it. Outside a transaction, a failed insert would leave the tables
// without a width.
Result<void> create_chunks_table(Connection& db, int64_t dim) {
  if (auto made = db.execute_script(
          "CREATE TABLE chunks (row_id INTEGER PRIMARY KEY AUTOINCREMENT, chunk_id TEXT NOT NULL, "
          "vector BLOB);"
          "CREATE INDEX chunks_by_chunk_id ON chunks (chunk_id);"
          "CREATE TABLE store_schema (dim INTEGER NOT NULL);");
      !made) {
    return made;
  }
  auto inserted = sqlite::execute(db, "INSERT INTO store_schema (dim) VALUES (?)", dim);
  if (!inserted) return fail(inserted.error());
  return {};
}

// Row ids come back in the order of `ids`, and `values` must hold `dim` floats for each: with
// `dim` 3, ids[2] takes floats 6 to 8. Chunk ids are not unique, so a repeated id adds another
// row.
Result<std::vector<int64_t>> insert_rows(Connection& db, std::span<const std::string> ids,
                                         std::span<const float> values, size_t dim) {
  auto stmt = db.prepare("INSERT INTO chunks (chunk_id, vector) VALUES (?, ?) RETURNING row_id");
  if (!stmt) return fail(stmt.error());
  std::vector<int64_t> row_ids;
  row_ids.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    auto bound = stmt->rebind_all(std::string_view(ids[i]), bytes_of(values.subspan(i * dim, dim)));
    if (!bound) return fail(bound.error());
    auto returned = sqlite::collect_rows(*stmt, first_int);
    if (!returned) return fail(returned.error());
    if (returned->size() != 1) return fail(Error::storage("the insert returned no row id"));
    row_ids.push_back(returned->front());
  }
  return row_ids;
}

// 1200 ids run as statements of 500, 500 and 200. Every row with a listed chunk id goes, so more
// row ids than `ids` may come back, in no set order. A failure in a later group leaves the earlier
// ones deleted unless the caller rolls back.
Result<std::vector<int64_t>> delete_rows(Connection& db, std::span<const std::string> ids) {
  std::vector<int64_t> removed;
  for (size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    auto group = ids.subspan(start, std::min(kIdsPerStatement, ids.size() - start));
    std::string sql = "DELETE FROM chunks WHERE chunk_id IN (";
    for (size_t i = 0; i < group.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ") RETURNING row_id";
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    for (size_t i = 0; i < group.size(); ++i) {
      if (auto bound = stmt->bind(static_cast<int>(i + 1), std::string_view(group[i])); !bound) {
        return fail(bound.error());
      }
    }
    auto rows = sqlite::collect_rows(*stmt, first_int);
    if (!rows) return fail(rows.error());
    removed.insert(removed.end(), rows->begin(), rows->end());
  }
  return removed;
}

Result<int64_t> count_rows(Connection& db) {
  return sqlite::fetch_count(db, "SELECT count(*) FROM chunks");
}

// The index on chunk_id also holds each row id, so this scan need not touch the table pages with
// their wide vectors. Its order is not by row id, hence the sort: removed_rows and read_slots both
// walk the ids in ascending order.
Result<std::vector<int64_t>> live_row_ids(Connection& db) {
  auto row_ids =
      sqlite::fetch_all(db, "SELECT row_id FROM chunks INDEXED BY chunks_by_chunk_id", first_int);
  if (!row_ids) return fail(row_ids.error());
  std::sort(row_ids->begin(), row_ids->end());
  return row_ids;
}

namespace {

// One row of "SELECT row_id, chunk_id, vector ...": its vector copied into `vector`, none
// when the stored one is missing or of another width.
struct StoredRow {
  int64_t row_id;
  std::string chunk_id;
  // Points into the buffer given to stored_row, which a later row overwrites, so use it before
  // stepping on.
  std::optional<std::span<const float>> vector;
};

// The size of `vector` sets the expected width: 512 floats accept only a blob of 2048 bytes. On a
// mismatch the buffer keeps an earlier row's floats, so callers must go by `stored.vector`.
Result<StoredRow> stored_row(const Row& row, std::vector<float>& vector) {
  auto row_id = row.int64_at(0);
  auto chunk_id = row.text("chunk_id");
  if (!row_id) return fail(row_id.error());
  if (!chunk_id) return fail(chunk_id.error());
  StoredRow stored{*row_id, std::move(*chunk_id), std::nullopt};
  auto blob = row.blob_view_if_present("vector");
  if (blob && blob->size() == vector.size() * sizeof(float)) {
    // SQLite's bytes need not be aligned for floats.
    std::memcpy(vector.data(), blob->data(), blob->size());
    stored.vector = vector;
  }
  return stored;
}

// Reads `row_ids[from, to)` into the same slots of `into`; false when the table holds other
// rows in their range.
Result<bool> read_slots(const TableFile& file, std::span<const int64_t> row_ids, size_t from,
                        size_t to, VectorMatrix& into, float& longest_row) {
  auto db = open_reader_of(file);
  if (!db) return fail(db.error());
  if (!*db) return false;
  // This snapshot may be newer than the caller's, which is why each row id is checked against the
  // list.
  return sqlite::in_read_transaction(**db, [&](Connection& reader) -> Result<bool> {
    auto stmt = sqlite::prepare_bound(
        reader,
        "SELECT row_id, chunk_id, vector FROM chunks WHERE row_id BETWEEN ? AND ? ORDER BY "
        "row_id",
        row_ids[from], row_ids[to - 1]);
    if (!stmt) return fail(stmt.error());
    std::vector<float> vector(into.dim(), 0.0f);
    size_t slot = from;
    while (true) {
      auto more = stmt->step();
      if (!more) return fail(more.error());
      if (!*more) return slot == to;
      auto row = stored_row(stmt->row(), vector);
      if (!row) return fail(row.error());
      // For ids 3, 5, 9, a deleted 5 brings row 9 to the slot of 5 and ends the attempt. Testing
      // `slot == to` first keeps the lookup inside the range.
      if (slot == to || row->row_id != row_ids[slot]) return false;
      const float length = into.fill(static_cast<uint32_t>(slot), row->row_id,
                                     std::move(row->chunk_id), row->vector);
      longest_row = std::max(longest_row, length);
      ++slot;
    }
  });
}

}  // namespace

Result<void> read_rows_after(Connection& db, int64_t after, VectorMatrix& into) {
  auto stmt = sqlite::prepare_bound(
      db, "SELECT row_id, chunk_id, vector FROM chunks WHERE row_id > ? ORDER BY row_id", after);
  if (!stmt) return fail(stmt.error());
  std::vector<float> vector(into.dim(), 0.0f);
  const std::vector<float> unusable(into.dim(), 0.0f);
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    auto row = stored_row(stmt->row(), vector);
    if (!row) return fail(row.error());
    // A row without a usable vector is appended as zeros and then removed, so the matrix has been
    // given its id but does not keep it as live.
    into.append(row->row_id, std::move(row->chunk_id), row->vector.value_or(unusable));
    if (!row->vector) into.remove(row->row_id);
  }
}

// 10 ids on 4 threads give shares of 3, 3, 3 and 1; 5 ids give 2, 2 and 1, and the fourth thread
// is not started. No ids start no thread at all. On false or failure `into` may be partly filled,
// and the caller must discard it.
Result<bool> read_rows_in_parallel(const TableFile& file, std::span<const int64_t> row_ids,
                                   size_t threads, VectorMatrix& into) {
  into.make_slots(row_ids.size());
  threads = std::clamp<size_t>(threads, 1, std::max<size_t>(row_ids.size(), 1));
  const size_t share = (row_ids.size() + threads - 1) / threads;
  std::vector<Result<bool>> outcomes(threads, true);
  std::vector<float> longest(threads, 0.0f);
  {
    // Leaving this block joins the threads, so `outcomes` and `longest` are complete when read
    // below. Each thread writes only its own element of both and its own range of slots.
    std::vector<std::jthread> readers;
    for (size_t t = 0; t < threads; ++t) {
      const size_t from = t * share;
      const size_t to = std::min(row_ids.size(), from + share);
      if (from >= to) break;
      readers.emplace_back([&, t, from, to] {
        outcomes[t] = read_slots(file, row_ids, from, to, into, longest[t]);
      });
    }
  }
  for (const auto& outcome : outcomes) {
    if (!outcome) return fail(outcome.error());
    if (!*outcome) return false;
  }
  into.finish_filling(*std::max_element(longest.begin(), longest.end()));
  return true;
}

// `values` needs room for `dim` floats per id and `found` for one byte. One transaction makes all
// ids read the same state of the table; a skipped id leaves its floats untouched.
Result<void> read_vectors(Connection& db, std::span<const int64_t> row_ids, size_t dim,
                          float* values, uint8_t* found) {
  return sqlite::in_read_transaction(db, [&](Connection& reader) -> Result<void> {
    auto stmt = reader.prepare("SELECT vector FROM chunks WHERE row_id = ?");
    if (!stmt) return fail(stmt.error());
    const size_t width = dim * sizeof(float);
    for (size_t i = 0; i < row_ids.size(); ++i) {
      found[i] = 0;
      if (auto bound = stmt->rebind_all(row_ids[i]); !bound) return fail(bound.error());
      auto more = stmt->step();
      if (!more) return fail(more.error());
      if (!*more) continue;
      auto blob = stmt->row().blob_view_if_present("vector");
      if (!blob || blob->size() != width) continue;
      std::memcpy(values + i * dim, blob->data(), width);
      found[i] = 1;
    }
    return {};
  });
}

// Leaves the index's data out, so the build id can be compared without reading it. The shorter
// query is for tables without the tuning columns, where naming them would make the statement fail.
Result<std::optional<StoredAnnHeader>> stored_ann_header(Connection& db) {
  auto exists = table_exists(db, "store_ann_index");
  if (!exists) return fail(exists.error());
  if (!*exists) return std::optional<StoredAnnHeader>{};
  auto tuned = has_tuning_columns(db);
  if (!tuned) return fail(tuned.error());
  return sqlite::fetch_optional(
      db,
      *tuned ? "SELECT build_id, watermark, probes, candidates_per_hit, scan_exactly FROM "
               "store_ann_index WHERE id = 1"
             : "SELECT build_id, watermark FROM store_ann_index WHERE id = 1",
      [&](const Row& row) -> Result<StoredAnnHeader> {
        auto build_id = row.int64("build_id");
        auto watermark = row.int64("watermark");
        if (!build_id) return fail(build_id.error());
        if (!watermark) return fail(watermark.error());
        StoredAnnHeader header{*build_id, *watermark, std::nullopt};
        if (!*tuned) return header;
        auto probes = row.optional_int64("probes");
        auto per_hit = row.optional_int64("candidates_per_hit");
        auto exactly = row.optional_int64("scan_exactly");
        if (!probes) return fail(probes.error());
        if (!per_hit) return fail(per_hit.error());
        if (!exactly) return fail(exactly.error());
        // A tuning counts only when both numbers are present and positive, which also keeps a
        // negative one from turning into a huge size_t. Without a tuning, apply_ann does not call
        // set_tuning.
        if (*probes && *per_hit && **probes > 0 && **per_hit > 0) {
          header.tuning =
              AnnSearchTuning{static_cast<size_t>(**probes), static_cast<size_t>(**per_hit),
                              exactly->value_or(0) != 0};
        }
        return header;
      });
}

// Meant to follow stored_ann_header in the same transaction: a row missing by then is an error,
// while NULL data comes back as an empty vector.
Result<std::vector<std::byte>> stored_ann_data(Connection& db) {
  auto data = sqlite::fetch_optional(db, "SELECT data FROM store_ann_index WHERE id = 1",
                                     [](const Row& row) -> Result<sqlite::Blob> {
                                       return row.blob_if_present("data").value_or(sqlite::Blob{});
                                     });
  if (!data) return fail(data.error());
  if (!*data) return fail(Error::storage("the stored index disappeared"));
  const auto& bytes = **data;
  std::vector<std::byte> copy(bytes.size());
  std::memcpy(copy.data(), bytes.data(), bytes.size());
  return copy;
}

// Returns the new build id, counting from 1. Needs the caller's write transaction: otherwise two
// writers could read the same previous id and store different indexes under it.
Result<int64_t> store_ann(Connection& db, int64_t watermark, std::span<const std::byte> data,
                          AnnSearchTuning tuning) {
  constexpr const char* kCreate =
      "CREATE TABLE IF NOT EXISTS store_ann_index (id INTEGER PRIMARY KEY CHECK (id = 1), "
      "build_id INTEGER NOT NULL, watermark INTEGER NOT NULL, data BLOB NOT NULL, "
      "probes INTEGER, candidates_per_hit INTEGER, scan_exactly INTEGER)";
  if (auto made = db.execute_script(kCreate); !made) return fail(made.error());
  // Build ids only grow, also across a table made anew, so readers see every new index.
  auto previous = sqlite::fetch_count(db, "SELECT coalesce(max(build_id), 0) FROM store_ann_index");
  if (!previous) return fail(previous.error());
  auto tuned = has_tuning_columns(db);
  if (!tuned) return fail(tuned.error());
  if (!*tuned) {
    // Stored by an older version without the tuning: the table is made anew in the writer's
    // transaction, and its one row replaced below.
    if (auto dropped = db.execute_script("DROP TABLE store_ann_index"); !dropped) {
      return fail(dropped.error());
    }
    if (auto made = db.execute_script(kCreate); !made) return fail(made.error());
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // The CHECK on `id` allows one row only, so OR REPLACE swaps the previous index for this one.
  auto stored = sqlite::execute(
      db,
      "INSERT OR REPLACE INTO store_ann_index (id, build_id, watermark, data, probes, "
      "candidates_per_hit, scan_exactly) VALUES (1, ?, ?, ?, ?, ?, ?)",
      *previous + 1, watermark, bytes, static_cast<int64_t>(tuning.probes),
      static_cast<int64_t>(tuning.candidates_per_hit), int64_t{tuning.scan_exactly ? 1 : 0});
  if (!stored) return fail(stored.error());
  return *previous + 1;
}

}  // namespace quillmere::storage::vectors::detail
