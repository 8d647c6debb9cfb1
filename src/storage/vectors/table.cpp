#include "storage/vectors/table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quillmere::storage::vectors::detail {

namespace {

static_assert(std::endian::native == std::endian::little,
              "vectors are stored as little-endian f32; add byte swapping for this platform");

// Keeps every statement well under SQLite's limit on bound parameters.
constexpr size_t kIdsPerStatement = 500;

std::span<const std::byte> as_bytes(std::span<const float> values) {
  return std::as_bytes(values);
}

SqlValue<bool> table_exists(const Connection& db, const char* name) {
  auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, name);
  return stmt->step();
}

}  // namespace

SqlValue<std::vector<std::string>> list_tables(const Connection& db) {
  auto stmt = db.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' AND name NOT LIKE 'store\\_%' ESCAPE '\\' ORDER BY name");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> names;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return names;
    names.emplace_back(stmt->column_text(0));
  }
}

SqlValue<bool> chunks_table_exists(const Connection& db) {
  return table_exists(db, kTableName);
}

SqlValue<std::optional<int64_t>> stored_dim(const Connection& db) {
  auto exists = chunks_table_exists(db);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::optional<int64_t>{};
  auto dim = db.query_int("SELECT dim FROM store_schema");
  if (!dim) return std::unexpected(dim.error());
  return std::optional<int64_t>{*dim};
}

SqlResult create_chunks_table(const Connection& db, int64_t dim) {
  if (auto made = db.exec(
          "CREATE TABLE chunks (row_id INTEGER PRIMARY KEY AUTOINCREMENT, chunk_id TEXT NOT NULL, "
          "vector BLOB);"
          "CREATE INDEX chunks_by_chunk_id ON chunks (chunk_id);"
          "CREATE TABLE store_schema (dim INTEGER NOT NULL);");
      !made) {
    return made;
  }
  auto stmt = db.prepare("INSERT INTO store_schema (dim) VALUES (?)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, dim);
  return stmt->run();
}

SqlValue<std::vector<int64_t>> insert_rows(const Connection& db, std::span<const std::string> ids,
                                           std::span<const float> values, size_t dim) {
  auto stmt = db.prepare("INSERT INTO chunks (chunk_id, vector) VALUES (?, ?) RETURNING row_id");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<int64_t> row_ids;
  row_ids.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    stmt->reset();
    stmt->bind_text(1, ids[i]);
    stmt->bind_blob(2, as_bytes(values.subspan(i * dim, dim)));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected("the insert returned no row id");
    row_ids.push_back(stmt->column_int(0));
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  }
  return row_ids;
}

SqlValue<std::vector<int64_t>> delete_rows(const Connection& db, std::span<const std::string> ids) {
  std::vector<int64_t> removed;
  for (size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    auto group = ids.subspan(start, std::min(kIdsPerStatement, ids.size() - start));
    std::string sql = "DELETE FROM chunks WHERE chunk_id IN (";
    for (size_t i = 0; i < group.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ") RETURNING row_id";
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (size_t i = 0; i < group.size(); ++i) stmt->bind_text(static_cast<int>(i + 1), group[i]);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      removed.push_back(stmt->column_int(0));
    }
  }
  return removed;
}

SqlValue<int64_t> count_rows(const Connection& db) {
  return db.query_int("SELECT count(*) FROM chunks");
}

SqlValue<std::vector<int64_t>> live_row_ids(const Connection& db) {
  auto stmt = db.prepare("SELECT row_id FROM chunks INDEXED BY chunks_by_chunk_id");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<int64_t> row_ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    row_ids.push_back(stmt->column_int(0));
  }
  std::sort(row_ids.begin(), row_ids.end());
  return row_ids;
}

SqlResult read_rows_after(const Connection& db, int64_t after, VectorMatrix& into) {
  auto stmt =
      db.prepare("SELECT row_id, chunk_id, vector FROM chunks WHERE row_id > ? ORDER BY row_id");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, after);
  const size_t width = into.dim() * sizeof(float);
  std::vector<float> unusable(into.dim(), 0.0f);
  std::vector<float> vector(into.dim());
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    int64_t row_id = stmt->column_int(0);
    auto blob = stmt->column_blob(2);
    if (blob.size() != width) {
      into.append(row_id, std::string(stmt->column_text(1)), unusable);
      into.remove(row_id);
      continue;
    }
    std::memcpy(vector.data(), blob.data(), width);
    into.append(row_id, std::string(stmt->column_text(1)), vector);
  }
}

SqlValue<std::optional<StoredAnnHeader>> stored_ann_header(const Connection& db) {
  auto exists = table_exists(db, "store_ann_index");
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::optional<StoredAnnHeader>{};
  auto stmt = db.prepare("SELECT build_id, watermark FROM store_ann_index WHERE id = 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredAnnHeader>{};
  return std::optional<StoredAnnHeader>{StoredAnnHeader{stmt->column_int(0), stmt->column_int(1)}};
}

SqlValue<std::vector<std::byte>> stored_ann_data(const Connection& db) {
  auto stmt = db.prepare("SELECT data FROM store_ann_index WHERE id = 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected("the stored index disappeared");
  auto blob = stmt->column_blob(0);
  return std::vector<std::byte>(blob.begin(), blob.end());
}

SqlValue<int64_t> store_ann(const Connection& db, int64_t watermark,
                            std::span<const std::byte> data) {
  if (auto made = db.exec(
          "CREATE TABLE IF NOT EXISTS store_ann_index (id INTEGER PRIMARY KEY CHECK (id = 1), "
          "build_id INTEGER NOT NULL, watermark INTEGER NOT NULL, data BLOB NOT NULL)");
      !made) {
    return std::unexpected(made.error());
  }
  auto previous = db.query_int("SELECT build_id FROM store_ann_index WHERE id = 1");
  if (!previous) return std::unexpected(previous.error());
  auto stmt = db.prepare(
      "INSERT OR REPLACE INTO store_ann_index (id, build_id, watermark, data) VALUES (1, ?, ?, ?)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, *previous + 1);
  stmt->bind_int(2, watermark);
  stmt->bind_blob(3, data);
  if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  return *previous + 1;
}

}  // namespace quillmere::storage::vectors::detail
