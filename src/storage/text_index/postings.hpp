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
//
// This header holds what is read: the row table and a phrase's rows. Reading them from the
// index's records is `postings_decode`, carrying them across a commit `postings_changes`,
// keeping them between searches `postings_cache`, and ranking over them `postings_ranking`.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/text_index/fts5_extensions.hpp"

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
size_t position_from(const std::vector<int64_t>& rowids, size_t from, int64_t rowid);

}  // namespace quillmere::storage::text_index
