/*
 * Brings a row table and a phrase's rows up to date after a commit by merging ascending lists, so
 * only the added rows are read from the database. Phrase rows are positions in a table's rowids,
 * and these shift when rows come or go. So updated_row_table builds the new table first,
 * moved_rows then translates the old positions to it, and merged_rows joins in the rows found for
 * the additions. The lists of changed rowids must be ascending, as make_set leaves them.
 */
#include "storage/text_index/postings_changes.hpp"

#include <algorithm>

#include "storage/text_index/postings_decode.hpp"

namespace quillmere::storage::text_index {
namespace {

// Marks a phrase row with no place in the new table. finish_table refuses more than UINT32_MAX
// rows, so no real position has this value.
constexpr uint32_t kGone = UINT32_MAX;

}  // namespace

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
  // One ascending merge of three lists: with old rows 1, 3, 5, removed 3 and added 4, 5, it copies
  // 1, skips 3, takes 4, skips the old 5 and takes the new 5 after the loop.
  for (size_t i = 0; i < rowids.size(); ++i) {
    const int64_t rowid = rowids[i];
    while (next_added < added.rowids.size() && added.rowids[next_added] < rowid) take_added();
    while (removed < change.removed.size() && change.removed[removed] < rowid) ++removed;
    if (removed < change.removed.size() && change.removed[removed] == rowid) continue;
    // A row both old and added is left for take_added, so it appears once and with its new
    // lengths.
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

PhraseRows moved_rows(const PhraseRows& old, const std::vector<int64_t>& old_rowids,
                      const RowTable& table, const std::vector<int64_t>& removed) {
  const std::vector<int64_t>& rowids = *table.rowids;
  // Indexed by place in old.rows, not by row, so the field lists below can look up their new
  // positions.
  std::vector<uint32_t> moved(old.rows.size(), kGone);
  size_t at = 0;
  for (size_t i = 0; i < old.rows.size(); ++i) {
    const int64_t rowid = old_rowids[old.rows[i]];
    if (std::binary_search(removed.begin(), removed.end(), rowid)) continue;
    at = position_from(rowids, at, rowid);
    // A rowid the new table lacks stays kGone and is dropped like a removed one.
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
  // Only rows and counts are carried over; index_fields has to fill the peaks and bits again for
  // the new table.
  return rows;
}

PhraseRows merged_rows(PhraseRows kept, const PhraseRows& added) {
  if (added.rows.empty()) return kept;
  auto merge_into = [](std::vector<uint32_t>& into, const std::vector<uint32_t>& more) {
    // Kept as an offset because the insert may reallocate and invalidate iterators.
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
      // Kept rows 3, 8 and added row 5 come out as 3, 5, 8, each count following its row. Both
      // lists must hold positions in the same table.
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

// std::unique drops only adjacent repeats, hence the sort first: 7, 3, 7 becomes 3, 7, 7 and then
// 3, 7.
void make_set(std::vector<int64_t>& rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
}

}  // namespace quillmere::storage::text_index
