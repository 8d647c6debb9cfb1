#include "storage/text_index/postings.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "storage/sqlite/query.hpp"

namespace quillmere::storage::text_index {
namespace {

// The per-row field lengths FTS5 keeps (one varint per field), and its record of the row
// count and each field's total length (FTS5's averages record, row 1 of its data table).
constexpr const char* kRowSizesSql = "SELECT id, sz FROM chunk_terms_docsize ORDER BY id";
constexpr const char* kTotalsSql = "SELECT block FROM chunk_terms_data WHERE id = 1";
constexpr const char* kPhraseRowsSql =
    "SELECT quillmere_phrase_rows(chunk_terms, ?1) FROM chunk_terms WHERE chunk_terms MATCH ?2"
    " ORDER BY rowid";

Error damaged(std::string_view what) {
  return Error::index(
      fmt::format("the full-text index's {} cannot be read; run a reindex to rebuild it", what));
}

// Reads one SQLite varint at `at`, moving past it; none when the bytes end inside it.
std::optional<uint64_t> read_varint(std::span<const uint8_t> bytes, size_t& at) {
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

Result<void> read_totals(sqlite::Connection& db, RowTable& table) {
  auto block = sqlite::fetch_optional(
      db, kTotalsSql, [](const sqlite::Row& row) -> Result<std::optional<sqlite::Blob>> {
        return row.blob_if_present("block");
      });
  if (!block) return fail(block.error());
  if (!*block || !**block || (***block).empty()) return {};  // an index that never held a row
  const sqlite::Blob& bytes = ***block;
  size_t at = 0;
  auto rows = read_varint(bytes, at);
  if (!rows) return fail(damaged("row count"));
  table.row_count = static_cast<int64_t>(*rows);
  for (int c = 0; c < kColumnCount && at < bytes.size(); ++c) {
    auto tokens = read_varint(bytes, at);
    if (!tokens) return fail(damaged("field totals"));
    table.total_length[c] = static_cast<double>(*tokens);
  }
  return {};
}

Result<RowTable> read_row_table(sqlite::Connection& db) {
  RowTable table;
  if (auto totals = read_totals(db, table); !totals) return fail(totals.error());
  PerColumn average{};
  for (int c = 0; c < kColumnCount; ++c) {
    average[c] =
        table.row_count > 0 ? table.total_length[c] / static_cast<double>(table.row_count) : 0.0;
  }
  auto stmt = db.prepare(kRowSizesSql);
  if (!stmt) return fail(stmt.error());
  for (auto& norms : table.norm) norms.reserve(static_cast<size_t>(table.row_count));
  table.rowids.reserve(static_cast<size_t>(table.row_count));
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    const sqlite::Row row = stmt->row();
    auto rowid = row.int64("id");
    if (!rowid) return fail(rowid.error());
    const sqlite::Blob sizes = row.blob_if_present("sz").value_or(sqlite::Blob{});
    size_t at = 0;
    table.rowids.push_back(*rowid);
    for (int c = 0; c < kColumnCount; ++c) {
      // FTS5 writes no trailing zero lengths.
      const auto length = at < sizes.size() ? read_varint(sizes, at) : std::optional<uint64_t>(0);
      if (!length) return fail(damaged("field lengths"));
      table.norm[c].push_back(field_norm(static_cast<double>(*length), average[c]));
    }
  }
  if (table.rowids.size() > UINT32_MAX)
    return fail(Error::index("the full-text index is too large"));
  return table;
}

Result<PhraseRows> read_phrase_rows(sqlite::Connection& db, const RowTable& table,
                                    const Phrase& phrase) {
  std::string match;
  append_phrase(match, phrase);
  PhraseInstances found;
  auto stmt = db.prepare(kPhraseRowsSql);
  if (!stmt) return fail(stmt.error());
  auto bound = stmt->bind_pointer(1, &found, kPhraseInstancesPointerType);
  if (bound) bound = stmt->bind(2, match);
  if (!bound) return fail(bound.error());
  if (auto ran = stmt->run(); !ran) return fail(ran.error());

  // Both lists ascend, so one walk finds each row's position.
  PhraseRows rows;
  rows.rows.reserve(found.rowids.size());
  size_t at = 0;
  for (size_t i = 0; i < found.rowids.size(); ++i) {
    const int64_t rowid = found.rowids[i];
    while (at < table.rowids.size() && table.rowids[at] < rowid) ++at;
    if (at == table.rowids.size() || table.rowids[at] != rowid) {
      return fail(damaged(fmt::format("field lengths of row {}", rowid)));
    }
    const auto row = static_cast<uint32_t>(at);
    rows.rows.push_back(row);
    for (int c = 0; c < kColumnCount; ++c) {
      if (const uint32_t count = found.counts[i][c]) {
        rows.fields[c].rows.push_back(row);
        rows.fields[c].counts.push_back(count);
      }
    }
  }
  return rows;
}

std::string phrase_key(const Phrase& phrase) {
  std::string key;
  append_phrase(key, phrase);
  return key;
}

}  // namespace

void PostingsCache::switch_to(const std::string& version) {
  if (version_ == version) return;
  version_ = version;
  table_.reset();
  phrases_.clear();
  phrase_rows_ = 0;
}

Result<std::shared_ptr<const RowTable>> PostingsCache::row_table(sqlite::Connection& db,
                                                                 const std::string& version) {
  {
    std::lock_guard lock(mutex_);
    if (version_ == version && table_) return table_;
  }
  auto read = read_row_table(db);
  if (!read) return fail(read.error());
  auto table = std::make_shared<const RowTable>(std::move(*read));
  std::lock_guard lock(mutex_);
  switch_to(version);
  if (!table_) table_ = table;
  return table;
}

Result<std::shared_ptr<const PhraseRows>> PostingsCache::phrase_rows(sqlite::Connection& db,
                                                                     const std::string& version,
                                                                     const RowTable& table,
                                                                     const Phrase& phrase) {
  const std::string key = phrase_key(phrase);
  {
    std::lock_guard lock(mutex_);
    if (version_ == version) {
      if (auto it = phrases_.find(key); it != phrases_.end()) return it->second;
    }
  }
  auto read = read_phrase_rows(db, table, phrase);
  if (!read) return fail(read.error());
  auto rows = std::make_shared<const PhraseRows>(std::move(*read));
  std::lock_guard lock(mutex_);
  switch_to(version);
  if (phrase_rows_ + rows->rows.size() > kMaxPhraseRows) {
    phrases_.clear();
    phrase_rows_ = 0;
  }
  if (phrases_.emplace(key, rows).second) phrase_rows_ += rows->rows.size();
  return rows;
}

size_t PostingsCache::memory_bytes() const {
  std::lock_guard lock(mutex_);
  size_t bytes = 0;
  if (table_) {
    bytes += table_->rowids.capacity() * sizeof(int64_t);
    for (const auto& norms : table_->norm) bytes += norms.capacity() * sizeof(double);
  }
  for (const auto& [key, rows] : phrases_) bytes += key.capacity() + rows->memory_bytes();
  return bytes;
}

size_t PhraseRows::memory_bytes() const {
  size_t bytes = rows.capacity() * sizeof(uint32_t);
  for (const Field& field : fields) {
    bytes += (field.rows.capacity() + field.counts.capacity()) * sizeof(uint32_t);
  }
  return bytes;
}

std::vector<RankedRow> best_rows(const RowTable& table, const RankQuery& rank,
                                 const std::vector<std::shared_ptr<const PhraseRows>>& phrases,
                                 size_t any_of, size_t limit) {
  const size_t n = table.rowids.size();
  // Per row: its score so far, and 1 when it holds an any-of phrase plus 2 per required one.
  // Kept per thread, so that a search reuses pages instead of faulting in new ones.
  thread_local std::vector<double> scores;
  thread_local std::vector<uint32_t> held;
  scores.assign(n, 0.0);
  held.assign(n, 0);
  // Phrase by phrase and field by field, as the ranking function adds a row's parts.
  for (size_t p = 0; p < phrases.size(); ++p) {
    const PhraseRows& rows = *phrases[p];
    for (int c = 0; c < kColumnCount; ++c) {
      const PhraseRows::Field& field = rows.fields[c];
      const double weight = rank.weight[p][c];
      const std::vector<double>& norm = table.norm[c];
      for (size_t i = 0; i < field.rows.size(); ++i) {
        const uint32_t row = field.rows[i];
        scores[row] += bm25_part(weight, static_cast<double>(field.counts[i]), norm[row]);
      }
    }
    if (p < any_of) {
      for (const uint32_t row : rows.rows) held[row] |= 1u;
    } else {
      for (const uint32_t row : rows.rows) held[row] += 2u;
    }
  }
  const uint32_t wanted = 1u + 2u * static_cast<uint32_t>(phrases.size() - any_of);
  std::vector<uint32_t> eligible;
  for (uint32_t row = 0; row < n; ++row) {
    if (held[row] == wanted) eligible.push_back(row);
  }
  auto better = [&](uint32_t a, uint32_t b) {
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  };
  const size_t kept = std::min(limit, eligible.size());
  std::partial_sort(eligible.begin(), eligible.begin() + static_cast<ptrdiff_t>(kept),
                    eligible.end(), better);
  std::vector<RankedRow> best;
  best.reserve(kept);
  for (size_t i = 0; i < kept; ++i)
    best.push_back({table.rowids[eligible[i]], scores[eligible[i]]});
  return best;
}

}  // namespace quillmere::storage::text_index
