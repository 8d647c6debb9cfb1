// The statements on the vector table's SQLite database. The logical table "chunks"
// holds `chunk_id` and `vector` (little-endian f32 BLOB); its `row_id` key only grows,
// so a row id says whether a row is older than the approximate index. Bookkeeping tables
// start with "store_" and are not part of the store's table list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/vectors/matrix.hpp"
#include "storage/vectors/sqlite_handle.hpp"

namespace quillmere::storage::vectors::detail {

template <class T>
using SqlValue = std::expected<T, std::string>;

inline constexpr const char* kTableName = "chunks";

SqlValue<std::vector<std::string>> list_tables(const Connection& db);
SqlValue<bool> chunks_table_exists(const Connection& db);
// The width the table was created with; none when the table does not exist.
SqlValue<std::optional<int64_t>> stored_dim(const Connection& db);
SqlResult create_chunks_table(const Connection& db, int64_t dim);

// Appends one row per pair and returns their row ids, ascending.
SqlValue<std::vector<int64_t>> insert_rows(const Connection& db, std::span<const std::string> ids,
                                           std::span<const float> values, size_t dim);
// Deletes the rows of these chunk ids and returns the removed row ids.
SqlValue<std::vector<int64_t>> delete_rows(const Connection& db, std::span<const std::string> ids);
SqlValue<int64_t> count_rows(const Connection& db);

// Every row id of the table, ascending, read from the chunk-id index only.
SqlValue<std::vector<int64_t>> live_row_ids(const Connection& db);
// Appends the rows above `after` to `into`; a row whose vector is missing or of another
// width is held as a deleted row, so it is never returned.
SqlResult read_rows_after(const Connection& db, int64_t after, VectorMatrix& into);

struct StoredAnnHeader {
  int64_t build_id;
  int64_t watermark;  // the highest row id the index covers
};
SqlValue<std::optional<StoredAnnHeader>> stored_ann_header(const Connection& db);
SqlValue<std::vector<std::byte>> stored_ann_data(const Connection& db);
// Replaces the stored index and returns its new build id.
SqlValue<int64_t> store_ann(const Connection& db, int64_t watermark,
                            std::span<const std::byte> data);

}  // namespace quillmere::storage::vectors::detail
