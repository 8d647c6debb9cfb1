#include "storage/text_index/postings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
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

constexpr uint32_t kGone = UINT32_MAX;

// A field list held by more than a 32nd of the rows is long: ranking keeps bits to find a
// row in it, and may leave it out when its rows cannot reach the best.
bool is_long_list(size_t rows, size_t table_rows) {
  return rows > table_rows / 32;
}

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

// Rows with their field lengths, in rowid order.
struct SizedRows {
  std::vector<int64_t> rowids;
  std::array<std::vector<uint32_t>, kColumnCount> length;

  void add(int64_t rowid, const std::array<uint32_t, kColumnCount>& lengths) {
    rowids.push_back(rowid);
    for (int c = 0; c < kColumnCount; ++c) length[c].push_back(lengths[c]);
  }
};

// The field lengths of the rows from `first` to `last`, or of those among them in `only`.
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
    if (only && !std::binary_search(only->begin(), only->end(), *rowid)) continue;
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

// Fills the table's rows and length factors from the rows and the totals already read.
Result<RowTable> finish_table(RowTable table, SizedRows sized) {
  if (sized.rowids.size() > UINT32_MAX)
    return fail(Error::index("the full-text index is too large"));
  for (int c = 0; c < kColumnCount; ++c) {
    const double average =
        table.row_count > 0 ? table.total_length[c] / static_cast<double>(table.row_count) : 0.0;
    table.norm[c].reserve(sized.length[c].size());
    for (const uint32_t length : sized.length[c]) {
      table.norm[c].push_back(field_norm(static_cast<double>(length), average));
    }
    table.length[c] = std::move(sized.length[c]);
  }
  table.rowids = std::make_shared<const std::vector<int64_t>>(std::move(sized.rowids));
  return table;
}

Result<RowTable> read_row_table(sqlite::Connection& db) {
  RowTable table;
  if (auto totals = read_totals(db, table); !totals) return fail(totals.error());
  auto sized = read_sizes(db, INT64_MIN, INT64_MAX, nullptr, static_cast<size_t>(table.row_count));
  if (!sized) return fail(sized.error());
  return finish_table(std::move(table), std::move(*sized));
}

// The table after `change`: the rows of `old` it did not remove, and the rows it added read
// from the index. None when the result disagrees with the index's own row count.
Result<std::optional<RowTable>> updated_row_table(sqlite::Connection& db, const RowTable& old,
                                                  const IndexChange& change) {
  RowTable table;
  if (auto totals = read_totals(db, table); !totals) return fail(totals.error());
  SizedRows added;
  if (!change.added.empty()) {
    auto read = read_sizes(db, change.added.front(), change.added.back(), &change.added,
                           change.added.size());
    if (!read) return fail(read.error());
    added = std::move(*read);
  }
  const std::vector<int64_t>& rowids = *old.rowids;
  SizedRows sized;
  sized.rowids.reserve(static_cast<size_t>(table.row_count));
  for (auto& lengths : sized.length) lengths.reserve(static_cast<size_t>(table.row_count));
  size_t removed = 0, next_added = 0;
  auto take_added = [&] {
    std::array<uint32_t, kColumnCount> lengths;
    for (int c = 0; c < kColumnCount; ++c) lengths[c] = added.length[c][next_added];
    sized.add(added.rowids[next_added++], lengths);
  };
  for (size_t i = 0; i < rowids.size(); ++i) {
    const int64_t rowid = rowids[i];
    while (next_added < added.rowids.size() && added.rowids[next_added] < rowid) take_added();
    while (removed < change.removed.size() && change.removed[removed] < rowid) ++removed;
    if (removed < change.removed.size() && change.removed[removed] == rowid) continue;
    if (next_added < added.rowids.size() && added.rowids[next_added] == rowid) continue;
    std::array<uint32_t, kColumnCount> lengths;
    for (int c = 0; c < kColumnCount; ++c) lengths[c] = old.length[c][i];
    sized.add(rowid, lengths);
  }
  while (next_added < added.rowids.size()) take_added();
  if (static_cast<int64_t>(sized.rowids.size()) != table.row_count) return std::nullopt;
  auto finished = finish_table(std::move(table), std::move(sized));
  if (!finished) return fail(finished.error());
  return std::optional<RowTable>(std::move(*finished));
}

// The first position at or after `from` whose value is not below `value`, in ascending
// values all below `value` before `from`: a gallop then a binary search, so that a few
// values looked up in a long list cost a few steps each.
template <class T>
size_t first_not_below(std::span<const T> sorted, size_t from, T value) {
  size_t step = 1, end = from;
  while (end < sorted.size() && sorted[end] < value) {
    from = end + 1;
    end += step;
    step *= 2;
  }
  end = std::min(end + 1, sorted.size());
  return static_cast<size_t>(std::lower_bound(sorted.begin() + static_cast<ptrdiff_t>(from),
                                              sorted.begin() + static_cast<ptrdiff_t>(end), value) -
                             sorted.begin());
}

// The position of `rowid` (or of the first larger rowid) at or after `from`. Rowids rise by
// at least one per position, so it is at most as far from `from` as the rowids are apart;
// in a table without gaps, exactly that far.
size_t position_from(const std::vector<int64_t>& rowids, size_t from, int64_t rowid) {
  if (from < rowids.size() && rowids[from] <= rowid) {
    const uint64_t apart = static_cast<uint64_t>(rowid) - static_cast<uint64_t>(rowids[from]);
    if (apart < rowids.size() - from && rowids[from + apart] == rowid) return from + apart;
  }
  return first_not_below(std::span<const int64_t>(rowids), from, rowid);
}

// Collects the rows holding the phrase of `match`, or those among `only`. A phrase's rows
// are first collected one call per row; a phrase found in more rows than a few is read
// again in one walk of its postings, which costs less per row but more to start.
Result<void> collect_phrase_rows(sqlite::Connection& db, const std::string& match,
                                 PhraseInstances& found, const std::vector<int64_t>* only) {
  constexpr size_t kFewRows = 512;
  auto stmt = db.prepare(kPhraseRowsSql);
  if (!stmt) return fail(stmt.error());
  auto bound = stmt->bind_pointer(1, &found, kPhraseInstancesPointerType);
  if (bound) bound = stmt->bind(2, match);
  if (bound) bound = stmt->bind(3, only ? only->front() : INT64_MIN);
  if (bound) bound = stmt->bind(4, only ? only->back() : INT64_MAX);
  if (!bound) return fail(bound.error());
  while (only || found.rowids.size() < kFewRows) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
  stmt->reset();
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

// The rows of `table` holding the phrase; with `only`, just those among these rowids.
Result<PhraseRows> read_phrase_rows(sqlite::Connection& db, const RowTable& table,
                                    const Phrase& phrase,
                                    const std::vector<int64_t>* only = nullptr) {
  PhraseRows rows;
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
    if (i > 0 && rowid <= found.rowids[i - 1]) return fail(damaged("rows of a phrase"));
    at = position_from(rowids, at, rowid);
    if (at == rowids.size() || rowids[at] != rowid) {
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

// The phrase's rows moved from the table with `old_rowids` to `table`, leaving out the rows
// `removed`; rows neither removed nor added keep their counts.
PhraseRows moved_rows(const PhraseRows& old, const std::vector<int64_t>& old_rowids,
                      const RowTable& table, const std::vector<int64_t>& removed) {
  const std::vector<int64_t>& rowids = *table.rowids;
  std::vector<uint32_t> moved(old.rows.size(), kGone);
  size_t at = 0;
  for (size_t i = 0; i < old.rows.size(); ++i) {
    const int64_t rowid = old_rowids[old.rows[i]];
    if (std::binary_search(removed.begin(), removed.end(), rowid)) continue;
    at = position_from(rowids, at, rowid);
    if (at < rowids.size() && rowids[at] == rowid) moved[i] = static_cast<uint32_t>(at);
  }
  PhraseRows rows;
  rows.rows.reserve(old.rows.size());
  for (const uint32_t row : moved) {
    if (row != kGone) rows.rows.push_back(row);
  }
  for (int c = 0; c < kColumnCount; ++c) {
    const PhraseRows::Field& from = old.fields[c];
    PhraseRows::Field& to = rows.fields[c];
    to.rows.reserve(from.rows.size());
    to.counts.reserve(from.rows.size());
    size_t k = 0;  // the field's rows are a subsequence of the phrase's rows
    for (size_t i = 0; i < from.rows.size(); ++i) {
      while (old.rows[k] != from.rows[i]) ++k;
      if (moved[k] == kGone) continue;
      to.rows.push_back(moved[k]);
      to.counts.push_back(from.counts[i]);
    }
  }
  return rows;
}

// Both lists' rows in one, ascending; no row is in both.
PhraseRows merged_rows(PhraseRows kept, const PhraseRows& added) {
  if (added.rows.empty()) return kept;
  auto merge_into = [](std::vector<uint32_t>& into, const std::vector<uint32_t>& more) {
    const auto middle = static_cast<ptrdiff_t>(into.size());
    into.insert(into.end(), more.begin(), more.end());
    std::inplace_merge(into.begin(), into.begin() + middle, into.end());
  };
  merge_into(kept.rows, added.rows);
  for (int c = 0; c < kColumnCount; ++c) {
    PhraseRows::Field& to = kept.fields[c];
    const PhraseRows::Field& more = added.fields[c];
    PhraseRows::Field both;
    both.rows.reserve(to.rows.size() + more.rows.size());
    both.counts.reserve(to.rows.size() + more.rows.size());
    size_t i = 0, j = 0;
    while (i < to.rows.size() || j < more.rows.size()) {
      const bool from_kept =
          j == more.rows.size() || (i < to.rows.size() && to.rows[i] < more.rows[j]);
      const PhraseRows::Field& from = from_kept ? to : more;
      size_t& at = from_kept ? i : j;
      both.rows.push_back(from.rows[at]);
      both.counts.push_back(from.counts[at]);
      ++at;
    }
    to = std::move(both);
  }
  return kept;
}

// Fills what ranking needs of each field beside its rows: its peak, and for a long list the
// bits that find a row's place.
void index_fields(PhraseRows& rows, const RowTable& table) {
  const size_t n = table.rowids->size();
  for (int c = 0; c < kColumnCount; ++c) {
    PhraseRows::Field& field = rows.fields[c];
    const std::vector<double>& norm = table.norm[c];
    field.peak = 0.0;
    for (size_t i = 0; i < field.rows.size(); ++i) {
      field.peak = std::max(
          field.peak, bm25_part(1.0, static_cast<double>(field.counts[i]), norm[field.rows[i]]));
    }
    field.bits.clear();
    field.earlier.clear();
    if (!is_long_list(field.rows.size(), n)) continue;
    field.bits.assign((n + 63) / 64, 0);
    for (const uint32_t row : field.rows) field.bits[row >> 6] |= uint64_t{1} << (row & 63);
    field.earlier.reserve(field.bits.size());
    uint32_t earlier = 0;
    for (const uint64_t word : field.bits) {
      field.earlier.push_back(earlier);
      earlier += static_cast<uint32_t>(std::popcount(word));
    }
  }
}

std::string phrase_key(const Phrase& phrase) {
  std::string key;
  append_phrase(key, phrase);
  return key;
}

// Sorted, without repeats.
void make_set(std::vector<int64_t>& rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
}

}  // namespace

void PostingsCache::switch_to(const std::string& version) {
  if (version_ == version) return;
  version_ = version;
  table_.reset();
  phrases_.clear();
}

void PostingsCache::record_commit(IndexChange change) {
  if (change.before == change.after) return;
  make_set(change.removed);
  make_set(change.added);
  async::MutexLock lock(mutex_);
  changes_.push_back(std::move(change));
  if (changes_.size() > kMaxChanges) changes_.pop_front();
}

std::optional<IndexChange> PostingsCache::changes_between(const std::string& from,
                                                          const std::string& to) const {
  IndexChange total{from, from, {}, {}};
  for (const IndexChange& change : changes_) {
    if (total.after == to) break;
    if (change.before != total.after) continue;
    // A row added earlier and removed now is gone; one removed earlier and added now was
    // replaced: the first removal stands and it is read again.
    std::vector<int64_t> added;
    std::set_difference(total.added.begin(), total.added.end(), change.removed.begin(),
                        change.removed.end(), std::back_inserter(added));
    added.insert(added.end(), change.added.begin(), change.added.end());
    make_set(added);
    total.added = std::move(added);
    total.removed.insert(total.removed.end(), change.removed.begin(), change.removed.end());
    make_set(total.removed);
    total.after = change.after;
  }
  if (total.after != to || from == to) return std::nullopt;
  return total;
}

size_t PostingsCache::phrase_budget_bytes(size_t table_rows) {
  constexpr size_t kBytesPerRow = 192;
  constexpr size_t kLeast = size_t{64} << 20, kMost = size_t{256} << 20;
  return std::clamp(table_rows * kBytesPerRow, kLeast, kMost);
}

void PostingsCache::remember(const std::string& key, Remembered entry) {
  if (table_) phrases_.set_budget(phrase_budget_bytes(table_->rowids->size()));
  const size_t bytes = key.capacity() + entry.rows->memory_bytes();
  phrases_.put(key, std::move(entry), bytes);
}

Result<std::shared_ptr<const RowTable>> PostingsCache::row_table(sqlite::Connection& db,
                                                                 const std::string& version) {
  std::shared_ptr<const RowTable> old;
  std::optional<IndexChange> change;
  {
    async::MutexLock lock(mutex_);
    if (version_ == version && table_) return table_;
    if (table_) {
      change = changes_between(version_, version);
      if (change) old = table_;
    }
  }
  std::optional<RowTable> read;
  if (change) {
    auto updated = updated_row_table(db, *old, *change);
    if (!updated) return fail(updated.error());
    read = std::move(*updated);
  }
  const bool moved = read.has_value();
  if (!read) {
    auto full = read_row_table(db);
    if (!full) return fail(full.error());
    read = std::move(*full);
  }
  auto table = std::make_shared<const RowTable>(std::move(*read));
  async::MutexLock lock(mutex_);
  if (version_ == version && table_) return table_;
  if (moved && table_ == old) {
    // The remembered phrases move to the new table when a search asks for them.
    version_ = version;
  } else {
    switch_to(version);
  }
  table_ = table;
  return table;
}

Result<std::shared_ptr<const PhraseRows>> PostingsCache::phrase_rows(sqlite::Connection& db,
                                                                     const std::string& version,
                                                                     const RowTable& table,
                                                                     const Phrase& phrase) {
  const std::string key = phrase_key(phrase);
  std::optional<Remembered> earlier;
  std::optional<IndexChange> change;
  {
    async::MutexLock lock(mutex_);
    if (const Remembered* found = phrases_.find(key)) {
      if (found->version == version) return found->rows;
      change = changes_between(found->version, version);
      if (change) earlier = *found;
    }
  }
  std::optional<PhraseRows> read;
  if (earlier) {
    // Should the added rows not fit the table, the phrase is read in full below.
    if (auto added = read_phrase_rows(db, table, phrase, &change->added)) {
      read =
          merged_rows(moved_rows(*earlier->rows, *earlier->rowids, table, change->removed), *added);
    }
  }
  if (!read) {
    auto full = read_phrase_rows(db, table, phrase);
    if (!full) return fail(full.error());
    read = std::move(*full);
  }
  index_fields(*read, table);
  auto rows = std::make_shared<const PhraseRows>(std::move(*read));
  async::MutexLock lock(mutex_);
  // Only rows of the table the cache holds are kept.
  if (version_ == version && table_ && table_->rowids == table.rowids) {
    remember(key, {version, table.rowids, rows});
  }
  return rows;
}

size_t PostingsCache::memory_bytes() const {
  async::MutexLock lock(mutex_);
  size_t bytes = 0;
  if (table_) {
    bytes += table_->rowids->capacity() * sizeof(int64_t);
    for (const auto& norms : table_->norm) bytes += norms.capacity() * sizeof(double);
    for (const auto& lengths : table_->length) bytes += lengths.capacity() * sizeof(uint32_t);
  }
  std::vector<const std::vector<int64_t>*> earlier_tables;
  bytes += phrases_.bytes();
  const std::vector<int64_t>* current = table_ ? table_->rowids.get() : nullptr;
  phrases_.for_each([&](const std::string&, const Remembered& entry) {
    // The rowids of earlier tables, held by phrases not yet moved to the current one.
    const std::vector<int64_t>* rowids = entry.rowids.get();
    if ((!current || rowids != current) &&
        std::find(earlier_tables.begin(), earlier_tables.end(), rowids) == earlier_tables.end()) {
      earlier_tables.push_back(rowids);
      bytes += rowids->capacity() * sizeof(int64_t);
    }
  });
  return bytes;
}

size_t PhraseRows::memory_bytes() const {
  size_t bytes = rows.capacity() * sizeof(uint32_t);
  for (const Field& field : fields) {
    bytes += (field.rows.capacity() + field.counts.capacity() + field.earlier.capacity()) *
                 sizeof(uint32_t) +
             field.bits.capacity() * sizeof(uint64_t);
  }
  return bytes;
}

namespace {

// A row holds an any-of phrase when bit 0 of its mark is set, and each required one adds 2;
// the top bit marks the rows being scored.
constexpr uint32_t kHoldsAnyOf = 1u;
constexpr uint32_t kHoldsRequired = 2u;
constexpr uint32_t kChosen = 1u << 31;

// Room for the rounding of sums compared with a cut: a sum of the same parts in another
// order may differ from it in the last bits.
constexpr double kRoundingRoom = 1.0 + 1e-9;

// The scores of chosen rows, added phrase by phrase and field by field as the ranking
// function adds a row's parts. The per-row arrays are kept per thread and only the chosen
// rows are cleared after use, so a search touches only the rows its phrases hold.
class ChosenRows {
 public:
  ChosenRows(const RowTable& table, const RankQuery& rank,
             const std::vector<std::shared_ptr<const PhraseRows>>& phrases, size_t any_of)
      : table_(table), rank_(rank), phrases_(phrases), any_of_(any_of), whole_(phrases.size()) {
    thread_local std::vector<double> scores;
    thread_local std::vector<uint32_t> held;
    const size_t n = table.rowids->size();
    if (scores.size() != n) {
      scores.assign(n, 0.0);
      held.assign(n, 0);
    }
    scores_ = scores.data();
    held_ = held.data();
    n_ = n;
  }
  ChosenRows(const ChosenRows&) = delete;
  ChosenRows& operator=(const ChosenRows&) = delete;
  ~ChosenRows() { clear(); }

  // Adds the rows of phrase `p` in field `c`.
  void choose(size_t p, int c) {
    choose(phrases_[p]->fields[c].rows);
    whole_[p][c] = true;
  }
  // Adds every row holding phrase `p`.
  void choose(size_t p) {
    choose(phrases_[p]->rows);
    whole_[p].fill(true);
  }
  size_t size() const { return rows_.size(); }
  // The chosen rows changed since the last score().
  bool changed() const { return changed_; }

  // Keeps only the chosen rows that may reach `cut`: a row's parts in `lists` (phrase and
  // field, each with every row chosen), plus `others` for all other lists, must reach it.
  void keep_reaching(std::span<const std::pair<size_t, int>> lists, double others, double cut) {
    for (const uint32_t row : rows_) scores_[row] = 0.0;
    for (const auto& [p, c] : lists) {
      const PhraseRows::Field& field = phrases_[p]->fields[c];
      const double weight = rank_.weight[p][c];
      const std::vector<double>& norm = table_.norm[c];
      for (size_t at = 0; at < field.rows.size(); ++at) {
        const uint32_t row = field.rows[at];
        scores_[row] += bm25_part(weight, static_cast<double>(field.counts[at]), norm[row]);
      }
    }
    std::erase_if(rows_, [&](uint32_t row) {
      const bool short_of_cut = (scores_[row] + others) * kRoundingRoom < cut;
      scores_[row] = 0.0;
      if (short_of_cut) held_[row] = 0;
      return short_of_cut;
    });
    for (auto& whole : whole_) whole.fill(false);
    changed_ = true;
  }

  // The chosen rows holding the query, with their scores.
  void score(std::vector<uint32_t>& eligible, std::vector<double>& scores) {
    changed_ = false;
    sort();
    for (const uint32_t row : rows_) {
      scores_[row] = 0.0;
      held_[row] = kChosen;
    }
    for (size_t p = 0; p < phrases_.size(); ++p) {
      const PhraseRows& phrase = *phrases_[p];
      for (int c = 0; c < kColumnCount; ++c) {
        const PhraseRows::Field& field = phrase.fields[c];
        const double weight = rank_.weight[p][c];
        const std::vector<double>& norm = table_.norm[c];
        auto add = [&](uint32_t row, size_t at) {
          scores_[row] += bm25_part(weight, static_cast<double>(field.counts[at]), norm[row]);
        };
        if (whole_[p][c]) {
          for (size_t at = 0; at < field.rows.size(); ++at) add(field.rows[at], at);
        } else if (!field.bits.empty() && field.rows.size() > 2 * rows_.size()) {
          for (const uint32_t row : rows_) {
            if (const auto at = field.place(row)) add(row, *at);
          }
        } else {
          visit_chosen(field.rows, add);
        }
      }
    }
    // Every chosen row holds an any-of phrase unless some phrases are required.
    const bool all_eligible = phrases_.size() == any_of_;
    for (size_t p = any_of_; p < phrases_.size(); ++p) {
      visit_chosen(phrases_[p]->rows, [&](uint32_t row, size_t) { held_[row] += kHoldsRequired; });
    }
    if (!all_eligible) {
      for (size_t p = 0; p < any_of_; ++p) {
        visit_chosen(phrases_[p]->rows, [&](uint32_t row, size_t) { held_[row] |= kHoldsAnyOf; });
      }
    }
    const uint32_t wanted =
        kChosen | (kHoldsAnyOf + kHoldsRequired * static_cast<uint32_t>(phrases_.size() - any_of_));
    eligible.clear();
    scores.clear();
    for (const uint32_t row : rows_) {
      if (!all_eligible && held_[row] != wanted) continue;
      eligible.push_back(row);
      scores.push_back(scores_[row]);
    }
  }

 private:
  void choose(const std::vector<uint32_t>& list) {
    for (const uint32_t row : list) {
      if (held_[row] & kChosen) continue;
      held_[row] = kChosen;
      rows_.push_back(row);
      sorted_ = false;
      changed_ = true;
    }
  }

  // Calls `found(row, at)` for each chosen row at position `at` of the ascending list:
  // walking the list when it is not much longer than the chosen rows, else galloping
  // through it from one chosen row to the next.
  template <class Found>
  void visit_chosen(const std::vector<uint32_t>& list, Found&& found) {
    if (list.size() <= 16 * rows_.size()) {
      for (size_t at = 0; at < list.size(); ++at) {
        if (held_[list[at]] & kChosen) found(list[at], at);
      }
      return;
    }
    const std::span<const uint32_t> sorted(list);
    size_t at = 0;
    for (const uint32_t row : rows_) {
      at = first_not_below(sorted, at, row);
      if (at == sorted.size()) return;
      if (sorted[at] == row) found(row, at);
    }
  }

  void sort() {
    if (sorted_) return;
    if (rows_.size() > n_ / 64) {
      // Many rows: one pass over the marks is cheaper than sorting them.
      std::vector<uint32_t> marked;
      marked.reserve(rows_.size());
      for (uint32_t row = 0; row < n_; ++row) {
        if (held_[row] & kChosen) marked.push_back(row);
      }
      rows_ = std::move(marked);
    } else {
      std::sort(rows_.begin(), rows_.end());
    }
    sorted_ = true;
  }

  void clear() {
    for (const uint32_t row : rows_) {
      scores_[row] = 0.0;
      held_[row] = 0;
    }
    rows_.clear();
  }

  const RowTable& table_;
  const RankQuery& rank_;
  const std::vector<std::shared_ptr<const PhraseRows>>& phrases_;
  size_t any_of_;
  // Per phrase and field: every row of its list is chosen.
  std::vector<std::array<bool, kColumnCount>> whole_;
  std::vector<uint32_t> rows_;
  bool sorted_ = true;
  bool changed_ = false;
  // Per row of the table, zero outside a search.
  double* scores_;
  uint32_t* held_;
  size_t n_;
};

// The rows first scored to find the cut, per hit asked for.
constexpr size_t kSeedRowsPerHit = 8;

// The best `limit` of `rows` by score, then row; `rows` and `scores` are parallel.
std::vector<RankedRow> best_of(const RowTable& table, std::span<const uint32_t> rows,
                               std::span<const double> scores, size_t limit) {
  std::vector<uint32_t> order(rows.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto better = [&](uint32_t a, uint32_t b) {
    return scores[a] != scores[b] ? scores[a] > scores[b] : rows[a] < rows[b];
  };
  const size_t kept = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(kept), order.end(),
                    better);
  std::vector<RankedRow> best;
  best.reserve(kept);
  for (size_t i = 0; i < kept; ++i)
    best.push_back({(*table.rowids)[rows[order[i]]], scores[order[i]]});
  return best;
}

// The score of the `limit`-th best, or none when there are fewer.
std::optional<double> score_at_cut(std::vector<double> scores, size_t limit) {
  if (limit == 0 || scores.size() < limit) return std::nullopt;
  std::nth_element(scores.begin(), scores.begin() + static_cast<ptrdiff_t>(limit - 1), scores.end(),
                   std::greater<>());
  return scores[limit - 1];
}

}  // namespace

std::vector<RankedRow> best_rows(const RowTable& table, const RankQuery& rank,
                                 const std::vector<std::shared_ptr<const PhraseRows>>& phrases,
                                 size_t any_of, size_t limit) {
  ChosenRows chosen(table, rank, phrases, any_of);
  std::vector<uint32_t> eligible;
  std::vector<double> scores;
  // A hit holds every required phrase, so it is among the rows of the one held by fewest;
  // when few hold it, those rows alone are scored in full.
  if (any_of < phrases.size()) {
    size_t fewest = any_of;
    for (size_t p = any_of + 1; p < phrases.size(); ++p) {
      if (phrases[p]->rows.size() < phrases[fewest]->rows.size()) fewest = p;
    }
    const size_t holding = phrases[fewest]->rows.size();
    if (holding / kSeedRowsPerHit <= limit || holding <= table.rowids->size() / 32) {
      chosen.choose(fewest);
      chosen.score(eligible, scores);
      return best_of(table, eligible, scores, limit);
    }
  }
  // Only rows in a field list whose ceiling could lift them to the cut are scored. A row in
  // none of them scores at most the sum of the other lists' ceilings; while that sum stays
  // below the score of the limit-th best row scored, no such row can be among the best. The
  // lists left out are those that weigh little: a question's common words, and in a long
  // question the content of its less rare ones. The cut is first taken among the rows of
  // the lists of highest ceilings, a few times the limit of them.
  struct FieldList {
    size_t phrase;
    int column;
    double ceiling;  // the most its part can add to a row's score
  };
  std::vector<FieldList> lists;
  bool bounded = true;
  for (size_t p = 0; p < phrases.size(); ++p) {
    for (int c = 0; c < kColumnCount; ++c) {
      const PhraseRows::Field& field = phrases[p]->fields[c];
      if (field.rows.empty()) continue;
      const double weight = rank.weight[p][c];
      bounded = bounded && std::isfinite(weight) && weight >= 0.0;
      lists.push_back({p, c, weight * field.peak});
    }
  }
  size_t scored = lists.size();  // lists[scored..] are left out
  double left_out = 0.0;         // the sum of their ceilings
  std::optional<double> cut;
  if (bounded && lists.size() > 1) {
    std::stable_sort(lists.begin(), lists.end(),
                     [](const FieldList& a, const FieldList& b) { return a.ceiling > b.ceiling; });
    for (size_t i = 0; i < lists.size() && chosen.size() < kSeedRowsPerHit * limit; ++i)
      chosen.choose(lists[i].phrase, lists[i].column);
    chosen.score(eligible, scores);
    cut = score_at_cut(scores, limit);
    while (cut && scored > 0 && (left_out + lists[scored - 1].ceiling) * kRoundingRoom < *cut) {
      left_out += lists[--scored].ceiling;
    }
  }
  if (scored < lists.size()) {
    // Rows of the lists kept whose parts there, with the ceilings of the lists left out,
    // stay below the cut are dropped before they are scored in full.
    std::vector<std::pair<size_t, int>> kept;
    for (size_t i = 0; i < scored; ++i) {
      chosen.choose(lists[i].phrase, lists[i].column);
      kept.emplace_back(lists[i].phrase, lists[i].column);
    }
    chosen.keep_reaching(kept, left_out, *cut);
  } else {
    // Nothing left out: every row holding an any-of phrase.
    for (size_t p = 0; p < any_of; ++p) chosen.choose(p);
  }
  if (chosen.changed()) chosen.score(eligible, scores);
  return best_of(table, eligible, scores, limit);
}

}  // namespace quillmere::storage::text_index
