// Ranking in memory over the row table and the phrases' rows: the scores of the ranking
// function, computed in the same order, so that the hits equal an exhaustive FTS5 search's
// bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/postings.hpp"

namespace quillmere::storage::text_index {

// Fills what ranking needs of each field beside its rows: its peak, and for a long list the
// bits that find a row's place.
void index_fields(PhraseRows& rows, const RowTable& table);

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
