// The statements on the vector table's SQLite database. The logical table "chunks"
// holds `chunk_id` and `vector` (little-endian f32 BLOB); its `row_id` key only grows,
// so a row id says whether a row is older than the approximate index. Bookkeeping tables
// start with "store_" and are not part of the store's table list. Failures are Storage
// errors carrying SQLite's message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/vectors/ann_index.hpp"
#include "storage/vectors/matrix.hpp"

namespace quillmere::storage::vectors::detail {

using sqlite::Connection;

inline constexpr const char* kTableName = "chunks";

// Opens (creating when missing) the database file with WAL journaling and a 5 s wait for
// locks; a file that is not a database fails here.
Result<Connection> open_database(const std::filesystem::path& file);

Result<std::vector<std::string>> list_tables(Connection& db);
Result<bool> chunks_table_exists(Connection& db);
// The width the table was created with; none when the table does not exist.
Result<std::optional<int64_t>> stored_dim(Connection& db);
Result<void> create_chunks_table(Connection& db, int64_t dim);

// Appends one row per pair and returns their row ids, ascending.
Result<std::vector<int64_t>> insert_rows(Connection& db, std::span<const std::string> ids,
                                         std::span<const float> values, size_t dim);
// Deletes the rows of these chunk ids and returns the removed row ids.
Result<std::vector<int64_t>> delete_rows(Connection& db, std::span<const std::string> ids);
Result<int64_t> count_rows(Connection& db);

// Every row id of the table, ascending, read from the chunk-id index only.
Result<std::vector<int64_t>> live_row_ids(Connection& db);
// Appends the rows above `after` to `into`; a row whose vector is missing or of another
// width is held as a deleted row, so it is never returned.
Result<void> read_rows_after(Connection& db, int64_t after, VectorMatrix& into);

// The file a connection reads: its path, and the identity it had when the connection opened.
struct TableFile {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
};
// Opens the existing file for reading the stored vectors beside the writer's connection, only
// while its path names the file it was, checked before and after the open; none where it was
// removed or replaced meanwhile.
Result<std::optional<Connection>> open_reader_of(const TableFile& file);
// Reads the rows `row_ids` (ascending, as `live_row_ids` lists them) into `into` as
// `read_rows_after` would, each share on a connection of its own to `file`. False where a
// connection found other rows (the table changed since the list was read, or the file was
// replaced): `into` is then incomplete, and the rows are to be read on one connection.
Result<bool> read_rows_in_parallel(const TableFile& file, std::span<const int64_t> row_ids,
                                   size_t threads, VectorMatrix& into);

// The stored vectors of `row_ids`, `dim` floats each, into `values`, in one read transaction;
// `found[i]` is 0 where the table no longer holds row `row_ids[i]` with a vector of that width.
Result<void> read_vectors(Connection& db, std::span<const int64_t> row_ids, size_t dim,
                          float* values, uint8_t* found);

struct StoredAnnHeader {
  int64_t build_id;
  int64_t watermark;  // the highest row id the index covers
  // None for an index stored by a version that did not measure its tuning.
  std::optional<AnnSearchTuning> tuning;
};
Result<std::optional<StoredAnnHeader>> stored_ann_header(Connection& db);
Result<std::vector<std::byte>> stored_ann_data(Connection& db);
// Replaces the stored index and returns its new build id.
Result<int64_t> store_ann(Connection& db, int64_t watermark, std::span<const std::byte> data,
                          AnnSearchTuning tuning);

}  // namespace quillmere::storage::vectors::detail
