/*
 * Serves searches the row table and phrase rows from memory, reading through the caller's
 * connection only for what is not held at the wanted version. A recorded commit joins a short
 * chain of changes, and a later lookup follows that chain from the version it holds to the one
 * asked for, so that only the changed rows are read. Database reads run outside the mutex; each
 * result is checked against the cache's state again before it is stored. Phrase rows are positions
 * in one particular rowid vector, so a search gets its row table first and passes it on.
 */
#include "storage/text_index/postings_cache.hpp"

#include <algorithm>
#include <iterator>

#include "storage/text_index/postings_changes.hpp"
#include "storage/text_index/postings_decode.hpp"
#include "storage/text_index/postings_ranking.hpp"

namespace quillmere::storage::text_index {
namespace {

// The key leaves out the version, so a phrase read at an earlier version is still found and can be
// carried forward.
std::string phrase_key(const Phrase& phrase) {
  std::string key;
  append_phrase(key, phrase);
  return key;
}

}  // namespace

// The recorded commits stay, since they describe steps between versions and not the cache's own
// state.
void PostingsCache::switch_to(const std::string& version) {
  if (version_ == version) return;
  version_ = version;
  table_.reset();
  phrases_.clear();
}

void PostingsCache::record_commit(IndexChange change) {
  if (change.before == change.after) return;
  // changes_between runs set_difference on these lists, which needs them sorted.
  make_set(change.removed);
  make_set(change.added);
  async::MutexLock lock(mutex_);
  changes_.push_back(std::move(change));
  if (changes_.size() > kMaxChanges) changes_.pop_front();
}

// Walks the commits oldest first, joining each that starts where the last one ended. With 1 to 2
// removing 5 and adding 9, then 2 to 3 removing 9 and adding 12, the total from 1 to 3 removes 5
// and 9 and adds 12.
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
  // The lower bound holds up to 349,525 rows and the upper one from 1,398,102.
  return std::clamp(table_rows * kBytesPerRow, kLeast, kMost);
}

void PostingsCache::remember(const std::string& key, Remembered entry) {
  if (table_) phrases_.set_budget(phrase_budget_bytes(table_->rowids->size()));
  // Measured before the entry is moved away on the next line.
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
      // The shared pointer keeps the old table alive once the mutex is released.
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
  // Another search may have stored this version meanwhile; sharing its table keeps one rowid
  // vector, which phrase_rows compares by address.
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
      // Copied because the found entry may be dropped once the mutex is released.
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
    // Phrases may share an old rowid vector, so each is counted once, by address.
    if ((!current || rowids != current) &&
        std::find(earlier_tables.begin(), earlier_tables.end(), rowids) == earlier_tables.end()) {
      earlier_tables.push_back(rowids);
      bytes += rowids->capacity() * sizeof(int64_t);
    }
  });
  return bytes;
}

}  // namespace quillmere::storage::text_index
