// Reading what ranking needs out of the full-text index's own records: the row count and
// field totals, each row's field lengths (FTS5's varints), and the rows holding a phrase with
// its count per field. A record that cannot be read fails with an index error that asks for a
// reindex.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/text_index/fts_query.hpp"
#include "storage/text_index/postings.hpp"

namespace quillmere::storage::text_index {

// Rows with their field lengths, in rowid order.
struct SizedRows {
  std::vector<int64_t> rowids;
  std::array<std::vector<uint32_t>, kColumnCount> length;

  void add(int64_t rowid, const std::array<uint32_t, kColumnCount>& lengths) {
    rowids.push_back(rowid);
    for (int c = 0; c < kColumnCount; ++c) length[c].push_back(lengths[c]);
  }
};

// Reads the index's row count and field totals into `table`; an index that never held a row
// leaves them zero.
Result<void> read_totals(sqlite::Connection& db, RowTable& table);

// The field lengths of the rows from `first` to `last`, or of those among them in `only`.
Result<SizedRows> read_sizes(sqlite::Connection& db, int64_t first, int64_t last,
                             const std::vector<int64_t>* only, size_t expected);

// Fills the table's rows and length factors from the rows and the totals already read.
Result<RowTable> finish_table(RowTable table, SizedRows sized);

// The whole table, read from the index.
Result<RowTable> read_row_table(sqlite::Connection& db);

// The rows of `table` holding the phrase; with `only`, just those among these rowids.
Result<PhraseRows> read_phrase_rows(sqlite::Connection& db, const RowTable& table,
                                    const Phrase& phrase,
                                    const std::vector<int64_t>* only = nullptr);

}  // namespace quillmere::storage::text_index
