/*
 * Turns the full-text index's stored records into the in-memory tables that ranking uses. For the
 * row table, read_totals gives the row count and field totals, read_sizes decodes each row's field
 * lengths, and finish_table combines them into length factors. For a phrase, SQL functions fill a
 * list of rowids and counts through a bound pointer, and read_phrase_rows turns those rowids into
 * positions in a table already read. Records that contradict each other or end too early become
 * errors, not partial results.
 */
#include "storage/text_index/postings_decode.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "storage/sqlite/query.hpp"

namespace quillmere::storage::text_index {
namespace {

// The per-row field lengths FTS5 keeps (one varint per field), and its record of the row
// count and each field's total length (FTS5's averages record, row 1 of its data table).
constexpr const char* kRowSizesSql =
    "SELECT id, sz FROM chunk_terms_docsize WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
constexpr const char* kTotalsSql = "SELECT block FROM chunk_terms_data WHERE id = 1";
// Some rows of a phrase, one call per row; all its rows, in one call on the first match.
constexpr const char* kPhraseRowsSql =
    "SELECT quillmere_phrase_rows(chunk_terms, ?1) FROM chunk_terms WHERE chunk_terms MATCH ?2"
    " AND rowid BETWEEN ?3 AND ?4 ORDER BY rowid";
constexpr const char* kAllPhraseRowsSql =
    "SELECT quillmere_all_phrase_rows(chunk_terms, ?1) FROM chunk_terms WHERE chunk_terms MATCH ?2"
    " LIMIT 1";

Error damaged(std::string_view what) {
  return Error::index(
      fmt::format("the full-text index's {} cannot be read; run a reindex to rebuild it", what));
}

// Reads one SQLite varint at `at`, moving past it; none when the bytes end inside it.
std::optional<uint64_t> read_varint(std::span<const uint8_t> bytes, size_t& at) {
  // The first eight bytes give seven bits each, their high bit saying that another follows; a
  // ninth gives all eight, making 64. The bytes 0x81 0x00 read as 1, then (1 << 7) | 0 = 128.
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const uint8_t byte = bytes[at++];
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) return value;
  }
  return value;
}

// Collects the rows holding the phrase of `match`, or those among `only`. A phrase's rows
// are first collected one call per row; a phrase found in more rows than a few is read
// again in one walk of its postings, which costs less per row but more to start.
Result<void> collect_phrase_rows(sqlite::Connection& db, const std::string& match,
                                 PhraseInstances& found, const std::vector<int64_t>* only) {
  constexpr size_t kFewRows = 512;
  auto stmt = db.prepare(kPhraseRowsSql);
  if (!stmt) return fail(stmt.error());
  // The SQL function adds to `found` while the statement steps, so the loop below watches its size
  // and reads no result column.
  auto bound = stmt->bind_pointer(1, &found, kPhraseInstancesPointerType);
  if (bound) bound = stmt->bind(2, match);
  // `only` must be ascending and not empty here. Its ends merely bound the range, so rows between
  // them that are not in `only` are collected too, and read_phrase_rows drops them.
  if (bound) bound = stmt->bind(3, only ? only->front() : INT64_MIN);
  if (bound) bound = stmt->bind(4, only ? only->back() : INT64_MAX);
  if (!bound) return fail(bound.error());
  // With `only` this ends just by running out of rows or failing, never by going on to the full
  // walk. Without it, 511 rows finish here, while a phrase with 512 leaves the loop before the end
  // is seen and is read again.
  while (only || found.rowids.size() < kFewRows) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
  stmt->reset();
  // The full walk starts from the first row again; rows kept from the first pass would then repeat
  // and fail the ascending check in read_phrase_rows.
  found.rowids.clear();
  found.counts.clear();
  auto all = db.prepare(kAllPhraseRowsSql);
  if (!all) return fail(all.error());
  bound = all->bind_pointer(1, &found, kPhraseInstancesPointerType);
  if (bound) bound = all->bind(2, match);
  if (!bound) return fail(bound.error());
  if (auto ran = all->run(); !ran) return fail(ran.error());
  return {};
}

}  // namespace

Result<void> read_totals(sqlite::Connection& db, RowTable& table) {
  auto block = sqlite::fetch_optional(
      db, kTotalsSql, [](const sqlite::Row& row) -> Result<std::optional<sqlite::Blob>> {
        return row.blob_if_present("block");
      });
  if (!block) return fail(block.error());
  // Covers a missing record, a null block and an empty one.
  if (!*block || !**block || (***block).empty()) return {};  // an index that never held a row
  const sqlite::Blob& bytes = ***block;
  size_t at = 0;
  auto rows = read_varint(bytes, at);
  if (!rows) return fail(damaged("row count"));
  table.row_count = static_cast<int64_t>(*rows);
  // A record that stops between fields leaves the remaining totals as they were; one that stops
  // inside a varint is an error.
  for (int c = 0; c < kColumnCount && at < bytes.size(); ++c) {
    auto tokens = read_varint(bytes, at);
    if (!tokens) return fail(damaged("field totals"));
    table.total_length[c] = static_cast<double>(*tokens);
  }
  return {};
}

Result<SizedRows> read_sizes(sqlite::Connection& db, int64_t first, int64_t last,
                             const std::vector<int64_t>* only, size_t expected) {
  SizedRows sized;
  sized.rowids.reserve(expected);
  for (auto& lengths : sized.length) lengths.reserve(expected);
  auto stmt = db.prepare(kRowSizesSql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(first, last); !bound) return fail(bound.error());
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return sized;
    const sqlite::Row row = stmt->row();
    auto rowid = row.int64_at(0);  // id
    if (!rowid) return fail(rowid.error());
    // The SQL range runs from first to last, so it may return rows lying between the wanted ones.
    if (only && !std::binary_search(only->begin(), only->end(), *rowid)) continue;
    // A null record counts as empty, which gives the row length zero in every field.
    const auto sizes = row.blob_view_if_present("sz").value_or(std::span<const uint8_t>{});
    size_t at = 0;
    std::array<uint32_t, kColumnCount> lengths{};
    for (int c = 0; c < kColumnCount; ++c) {
      // FTS5 writes no trailing zero lengths.
      const auto length = at < sizes.size() ? read_varint(sizes, at) : std::optional<uint64_t>(0);
      if (!length || *length > UINT32_MAX) return fail(damaged("field lengths"));
      lengths[c] = static_cast<uint32_t>(*length);
    }
    sized.add(*rowid, lengths);
  }
}

Result<RowTable> finish_table(RowTable table, SizedRows sized) {
  // Phrase rows store positions as uint32_t, so every position has to fit.
  if (sized.rowids.size() > UINT32_MAX)
    return fail(Error::index("the full-text index is too large"));
  // Each factor depends on the average over all rows, so one added row can change every row's
  // factor; that is why they are computed afresh here even when the lengths were carried over. A
  // total of 300 over 4 rows gives an average of 75, and an empty index gives 0 instead of
  // dividing by zero.
  for (int c = 0; c < kColumnCount; ++c) {
    const double average =
        table.row_count > 0 ? table.total_length[c] / static_cast<double>(table.row_count) : 0.0;
    table.norm[c].reserve(sized.length[c].size());
    for (const uint32_t length : sized.length[c]) {
      table.norm[c].push_back(field_norm(static_cast<double>(length), average));
    }
    // Moved only once the factors have been computed from it.
    table.length[c] = std::move(sized.length[c]);
  }
  table.rowids = std::make_shared<const std::vector<int64_t>>(std::move(sized.rowids));
  return table;
}

Result<RowTable> read_row_table(sqlite::Connection& db) {
  RowTable table;
  if (auto totals = read_totals(db, table); !totals) return fail(totals.error());
  // The totals come first because their row count sizes the buffers here and their averages are
  // needed by finish_table.
  auto sized = read_sizes(db, INT64_MIN, INT64_MAX, nullptr, static_cast<size_t>(table.row_count));
  if (!sized) return fail(sized.error());
  return finish_table(std::move(table), std::move(*sized));
}

Result<PhraseRows> read_phrase_rows(sqlite::Connection& db, const RowTable& table,
                                    const Phrase& phrase, const std::vector<int64_t>* only) {
  PhraseRows rows;
  // An empty list means no rows, while null means all of them; collect_phrase_rows also needs a
  // first and last element.
  if (only && only->empty()) return rows;
  std::string match;
  append_phrase(match, phrase);
  PhraseInstances found;
  auto collected = collect_phrase_rows(db, match, found, only);
  if (!collected) return fail(collected.error());

  const std::vector<int64_t>& rowids = *table.rowids;
  rows.rows.reserve(found.rowids.size());
  size_t at = 0;
  for (size_t i = 0; i < found.rowids.size(); ++i) {
    const int64_t rowid = found.rowids[i];
    if (only && !std::binary_search(only->begin(), only->end(), rowid)) continue;
    // The position search only moves forward from `at`, so the rowids must strictly rise. The
    // comparison is with the previous collected row, even if that one was filtered out.
    if (i > 0 && rowid <= found.rowids[i - 1]) return fail(damaged("rows of a phrase"));
    at = position_from(rowids, at, rowid);
    // The phrase names a row that the table has no lengths for, so it could not be scored.
    if (at == rowids.size() || rowids[at] != rowid) {
      return fail(damaged(fmt::format("field lengths of row {}", rowid)));
    }
    const auto row = static_cast<uint32_t>(at);
    rows.rows.push_back(row);
    for (int c = 0; c < kColumnCount; ++c) {
      // Fields without the phrase get no entry, so counts of 2 and 0 put the row in the first
      // field's list only. Each field's rows thus stay a subsequence of rows.rows, which
      // moved_rows relies on.
      if (const uint32_t count = found.counts[i][c]) {
        rows.fields[c].rows.push_back(row);
        rows.fields[c].counts.push_back(count);
      }
    }
  }
  return rows;
}

}  // namespace quillmere::storage::text_index
