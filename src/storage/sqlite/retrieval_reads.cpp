#include "storage/sqlite/retrieval_reads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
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
std::string first_chunks_sql(std::size_t documents) {
  std::string sql = fmt::format(
      "SELECT {} FROM documents d CROSS JOIN chunks c ON c.doc_id = d.doc_id WHERE c.lifecycle "
      "= 'active' AND +d.lifecycle = 'active' AND +d.excluded_reason IS NULL AND c.chunk_index = "
      "(SELECT MIN(c2.chunk_index) FROM chunks c2 WHERE c2.doc_id = c.doc_id AND c2.lifecycle = "
      "'active') AND d.doc_id IN (",
      kChunkDocColumns);
  append_placeholders(sql, documents);
  sql += ")";
  return sql;
}

// Appends the first chunks of `doc_ids`, in the list's order.
Result<void> append_first_chunks(Connection& connection, std::span<const std::string> doc_ids,
                                 std::vector<ChunkDocRow>& rows) {
  auto statement = connection.prepare(first_chunks_sql(doc_ids.size()));
  if (!statement) return fail(statement.error());
  if (auto bound = bind_texts(*statement, 1, doc_ids); !bound) return fail(bound.error());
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
                                                           std::int64_t limit,
                                                           const NameRank& rank) {
  std::vector<ChunkDocRow> rows;
  if (terms.empty() || limit <= 0) return rows;
  const auto wanted = static_cast<size_t>(limit);
  return with_connection(pool, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
    return in_read_transaction(c, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
      auto names = document_names(c);
      if (!names) return fail(names.error());
      const DocumentNames& list = **names;
      struct Ranked {
        double rank = 0;
        std::size_t position = 0;
      };
      std::vector<Ranked> ranked;
      list.visit_matching(terms, [&](std::size_t position) {
        const double value = rank(list.folded_path(position), list.folded_title(position));
        if (value > 0) ranked.push_back({value, position});
        return true;
      });
      // The list is newest first, so a stable sort keeps equal ranks newest first.
      std::stable_sort(ranked.begin(), ranked.end(),
                       [](const Ranked& a, const Ranked& b) { return a.rank > b.rank; });
      // A named document without an active chunk yields no row, so read in batches until
      // enough rows are in.
      std::vector<std::string> batch;
      for (std::size_t next = 0; next < ranked.size() && rows.size() < wanted;) {
        batch.clear();
        while (next < ranked.size() && batch.size() < wanted - rows.size())
          batch.push_back(list.doc_id(ranked[next++].position));
        if (auto read = append_first_chunks(c, batch, rows); !read) return fail(read.error());
      }
      return std::move(rows);
    });
  });
}

Result<std::vector<ChunkDocRow>> neighbour_chunks(const DbPool& pool, std::string_view doc_id,
                                                  std::int64_t first_index, std::int64_t last_index,
                                                  std::int64_t except_index) {
  std::string sql = chunk_doc_select(VectorColumn::Include);
  sql +=
      " WHERE c.doc_id = ? AND c.chunk_index BETWEEN ? AND ? AND c.chunk_index <> ? AND "
      "c.lifecycle = 'active' AND d.lifecycle = 'active' AND d.excluded_reason IS NULL ORDER BY "
      "c.chunk_index";
  return fetch_all(pool, sql, ChunkDocRow::from_row, doc_id, first_index, last_index, except_index);
}

Result<std::unordered_map<std::string, std::vector<ChunkDocRow>>> short_document_chunks(
    const DbPool& pool, std::span<const std::string> doc_ids, std::uint64_t max_chunks) {
  std::unordered_map<std::string, std::vector<ChunkDocRow>> by_doc;
  if (doc_ids.empty() || max_chunks == 0) return by_doc;
  // The count, a term of the document alone, runs once per listed document through the
  // active-position index. The "+"s keep SQLite on the listed identifiers instead of walking
  // every active chunk (or document) through the lifecycle indexes.
  std::string sql = fmt::format(
      "SELECT {} FROM documents d CROSS JOIN chunks c ON c.doc_id = d.doc_id WHERE "
      "+d.lifecycle = 'active' AND +d.excluded_reason IS NULL AND +c.lifecycle = 'active' AND "
      "(SELECT COUNT(*) FROM chunks c2 WHERE c2.doc_id = d.doc_id AND c2.lifecycle = 'active') "
      "<= ? AND d.doc_id IN (",
      kChunkDocColumns);
  append_placeholders(sql, doc_ids.size());
  sql += ") ORDER BY c.doc_id, c.chunk_index";
  auto rows = with_connection(pool, [&](Connection& c) -> Result<std::vector<ChunkDocRow>> {
    auto statement = c.prepare(sql);
    if (!statement) return fail(statement.error());
    const auto limit = static_cast<std::int64_t>(
        std::min<std::uint64_t>(max_chunks, std::numeric_limits<std::int64_t>::max()));
    if (auto bound = statement->bind(1, limit); !bound) return fail(bound.error());
    if (auto bound = bind_texts(*statement, 2, doc_ids); !bound) return fail(bound.error());
    return collect_rows(*statement, ChunkDocRow::from_row);
  });
  if (!rows) return fail(rows.error());
  for (ChunkDocRow& row : *rows) by_doc[row.chunk.doc_id].push_back(std::move(row));
  return by_doc;
}

}  // namespace quillmere::storage::sqlite
