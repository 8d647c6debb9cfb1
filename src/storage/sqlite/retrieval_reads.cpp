#include "storage/sqlite/retrieval_reads.hpp"

#include <unordered_map>

#include "storage/sqlite/chunk_join.hpp"
#include "storage/sqlite/document_names.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

// The first active chunk of each listed document that is active and not excluded. Only
// active, never excluded documents qualify, so the stored lifecycle is read as is. The "+"s
// keep SQLite from walking every active (or every not excluded) document through those
// columns' indexes instead of finding the listed ones by id.
constexpr std::string_view kFirstChunksHead =
    "SELECT c.*, d.source_title, d.source_path, d.source_uri, d.source_type, "
    "d.knowledge_stage, d.importance, d.expire_at, d.tags, d.lifecycle AS doc_lifecycle, "
    "d.file_mtime_ms AS doc_mtime_ms FROM documents d CROSS JOIN chunks c ON c.doc_id = d.doc_id "
    "WHERE c.lifecycle = 'active' AND +d.lifecycle = 'active' AND +d.excluded_reason IS NULL AND "
    "c.chunk_index = (SELECT MIN(c2.chunk_index) FROM chunks c2 WHERE c2.doc_id = c.doc_id AND "
    "c2.lifecycle = 'active') AND d.doc_id IN (";

// Appends the first chunks of `doc_ids` (in the list's order, which is newest first).
Result<void> append_first_chunks(Connection& connection, std::span<const std::string> doc_ids,
                                 std::vector<ChunkDocRow>& rows) {
  std::string sql(kFirstChunksHead);
  for (size_t i = 0; i < doc_ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  auto statement = connection.prepare(sql);
  if (!statement) return fail(statement.error());
  int parameter = 0;
  for (const std::string& doc_id : doc_ids) {
    if (auto bound = statement->bind(++parameter, doc_id); !bound) return fail(bound.error());
  }
  auto found = collect_rows(*statement, ChunkDocRow::from_row);
  if (!found) return fail(found.error());
  std::unordered_map<std::string_view, ChunkDocRow*> by_doc;
  for (ChunkDocRow& row : *found) by_doc.emplace(row.chunk.doc_id, &row);
  for (const std::string& doc_id : doc_ids) {
    if (auto row = by_doc.find(doc_id); row != by_doc.end())
      rows.push_back(std::move(*row->second));
  }
  return {};
}

}  // namespace

Result<std::vector<ChunkDocRow>> name_matched_first_chunks(const DbPool& pool,
                                                           std::span<const std::string> terms,
                                                           std::int64_t limit) {
  std::vector<ChunkDocRow> rows;
  if (terms.empty() || limit <= 0) return rows;
  const auto wanted = static_cast<size_t>(limit);
  return with_connection(pool, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
    return in_read_transaction(c, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
      auto names = document_names(c);
      if (!names) return fail(names.error());
      std::vector<std::string> batch;
      for (std::size_t position : (*names)->matching(terms)) {
        batch.push_back((*names)->doc_id(position));
        // A named document without an active chunk yields no row, so read in batches until
        // enough rows are in.
        if (batch.size() < wanted - rows.size()) continue;
        if (auto read = append_first_chunks(c, batch, rows); !read) return fail(read.error());
        batch.clear();
        if (rows.size() >= wanted) break;
      }
      if (rows.size() < wanted && !batch.empty()) {
        if (auto read = append_first_chunks(c, batch, rows); !read) return fail(read.error());
      }
      return std::move(rows);
    });
  });
}

Result<std::vector<ChunkDocRow>> neighbour_chunks(const DbPool& pool, std::string_view doc_id,
                                                  std::int64_t first_index, std::int64_t last_index,
                                                  std::int64_t except_index) {
  std::string sql(kChunkDocSelect);
  sql +=
      " WHERE c.doc_id = ? AND c.chunk_index BETWEEN ? AND ? AND c.chunk_index <> ? AND "
      "c.lifecycle = 'active' AND d.lifecycle = 'active' AND d.excluded_reason IS NULL ORDER BY "
      "c.chunk_index";
  return fetch_all(pool, sql, ChunkDocRow::from_row, doc_id, first_index, last_index, except_index);
}

}  // namespace quillmere::storage::sqlite
