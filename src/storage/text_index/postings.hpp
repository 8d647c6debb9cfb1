// An in-memory copy of what ranking reads from the index, so that a search ranks in memory
// instead of through FTS5's per-row callbacks, which for a question holding very common words
// cost microseconds for nearly every row: the field lengths of every row, and for each phrase
// searched the rows holding it with its count in each field. Read from the committed index on
// first use. After a commit of this process's writer only the rows it removed and added are
// read again; after any other change everything is. FTS5 stays the store, the tokenizer and
// the matcher: each phrase's rows come from an FTS5 match of that phrase.
//
// The scores are those of the ranking function, computed in the same order, so the hits
// equal an exhaustive FTS5 search's bit for bit.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/mutex.hpp"
#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/fts_query.hpp"
#include "storage/text_index/recently_used.hpp"

namespace quillmere::storage::text_index {

// One commit of the index's writer: the index versions before and after it and the rows it
// removed and added (rowids, ascending, without repeats). A rowid may be in both lists when
// its row was replaced.
struct IndexChange {
  std::string before, after;
  std::vector<int64_t> removed, added;
};

// The index's rows in rowid order with their field lengths and length factors (field_norm).
struct RowTable {
  std::shared_ptr<const std::vector<int64_t>> rowids;
  std::array<std::vector<uint32_t>, kColumnCount> length;
  std::array<std::vector<double>, kColumnCount> norm;
  int64_t row_count = 0;     // as the index records it
  PerColumn total_length{};  // tokens per field over all rows
};

// The rows holding one phrase, as positions in RowTable::rowids in ascending order, and per
// field the rows holding it there with its number of instances.
struct PhraseRows {
  struct Field {
    std::vector<uint32_t> rows;
    std::vector<uint32_t> counts;
    // The largest tf ÷ (tf + k1 × norm) among its rows: a part of the phrase in this field
    // is at most its weight times this.
    double peak = 0.0;
    // For a field held by many rows, one bit per row of the table, and per 64 rows the
    // number of earlier rows holding it, so that a row's place in `rows` takes one step.
    std::vector<uint64_t> bits;
    std::vector<uint32_t> earlier;

    // The place of `row` in `rows`, or none; only with bits.
    std::optional<size_t> place(uint32_t row) const {
      const uint64_t word = bits[row >> 6];
      const uint64_t below = word & ((uint64_t{1} << (row & 63)) - 1);
      if (!((word >> (row & 63)) & 1)) return std::nullopt;
      return earlier[row >> 6] + static_cast<size_t>(std::popcount(below));
    }
  };
  std::vector<uint32_t> rows;
  std::array<Field, kColumnCount> fields;

  size_t memory_bytes() const;
};

class PostingsCache {
 public:
  // Both read through `db`, which must be inside the search's read transaction; `version`
  // identifies the committed index that transaction sees.
  Result<std::shared_ptr<const RowTable>> row_table(sqlite::Connection& db,
                                                    const std::string& version) EXCLUDES(mutex_);
  // `table` is what row_table() returned for `version`.
  Result<std::shared_ptr<const PhraseRows>> phrase_rows(sqlite::Connection& db,
                                                        const std::string& version,
                                                        const RowTable& table, const Phrase& phrase)
      EXCLUDES(mutex_);

  // Tells the cache what a commit of the index's writer changed, so that searches after it
  // read only those rows again.
  void record_commit(IndexChange change) EXCLUDES(mutex_);

  // Bytes held by the row table and the remembered phrases' rows.
  size_t memory_bytes() const EXCLUDES(mutex_);

 private:
  // Memory for remembered phrases: 192 bytes per row of the index, between 64 and 256 MiB
  // (96 MiB at 500k rows, enough for the common words of many differently worded
  // questions); past it the phrases used least recently are dropped.
  static size_t phrase_budget_bytes(size_t table_rows);

  // Commits remembered at most: a version further back is read again in full.
  static constexpr size_t kMaxChanges = 8;

  // A remembered phrase: its rows in the table of `version`, whose rowids it keeps.
  struct Remembered {
    std::string version;
    std::shared_ptr<const std::vector<int64_t>> rowids;
    std::shared_ptr<const PhraseRows> rows;
  };

  // What the recorded commits changed from `from` to `to`; none when they do not lead there.
  std::optional<IndexChange> changes_between(const std::string& from, const std::string& to) const
      REQUIRES(mutex_);
  // Drops everything remembered for another version.
  void switch_to(const std::string& version) REQUIRES(mutex_);
  // Remembers a phrase's rows read at the cache's version.
  void remember(const std::string& key, Remembered entry) REQUIRES(mutex_);

  mutable async::Mutex mutex_;
  std::string version_ GUARDED_BY(mutex_);
  std::shared_ptr<const RowTable> table_ GUARDED_BY(mutex_);
  RecentlyUsed<Remembered> phrases_ GUARDED_BY(mutex_){phrase_budget_bytes(0)};
  std::deque<IndexChange> changes_ GUARDED_BY(mutex_);
};

struct RankedRow {
  int64_t rowid = 0;
  double score = 0.0;
};

// The best `limit` rows by score, then rowid, among those holding one of the first
// `any_of` phrases and every later one, scored with the prepared weights of `rank` over
// `phrases` (one per RankQuery phrase, in order).
std::vector<RankedRow> best_rows(const RowTable& table, const RankQuery& rank,
                                 const std::vector<std::shared_ptr<const PhraseRows>>& phrases,
                                 size_t any_of, size_t limit);

}  // namespace quillmere::storage::text_index
