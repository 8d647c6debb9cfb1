// Carrying what was read from the index across a commit of its writer: the row table and a
// phrase's rows after the rows it removed and added, without reading the others again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/text_index/postings.hpp"

namespace quillmere::storage::text_index {

// The table after `change`: the rows of `old` it did not remove, and the rows it added read
// from the index. None when the result disagrees with the index's own row count.
Result<std::optional<RowTable>> updated_row_table(sqlite::Connection& db, const RowTable& old,
                                                  const IndexChange& change);

// The phrase's rows moved from the table with `old_rowids` to `table`, leaving out the rows
// `removed`; rows neither removed nor added keep their counts.
PhraseRows moved_rows(const PhraseRows& old, const std::vector<int64_t>& old_rowids,
                      const RowTable& table, const std::vector<int64_t>& removed);

// Both lists' rows in one, ascending; no row is in both.
PhraseRows merged_rows(PhraseRows kept, const PhraseRows& added);

// Sorted, without repeats.
void make_set(std::vector<int64_t>& rowids);

}  // namespace quillmere::storage::text_index
