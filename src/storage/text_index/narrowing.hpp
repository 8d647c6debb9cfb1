// Narrowing a search to the rows that can reach its best hits. A row's score is a sum of
// parts, one per phrase and field the row holds, and each part stays below the phrase's
// weight in that field. Once some `limit` rows are known to score at least T, a row that
// holds none of the (phrase, field) pairs outside the lightest ones whose weights sum below
// T scores less than T and cannot be among the best: the search need only visit the rows
// holding one of the heavier pairs, which for a question of rare and very common words are
// far fewer than the rows holding any word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/query.hpp"

namespace quillmere::storage::text_index {

// One phrase of the query (its position among ParsedQuery::phrases) in one field.
struct FieldPhrase {
  size_t phrase = 0;
  const Phrase* terms = nullptr;
  int column = 0;
  // At most this many rows hold the phrase in the field (the fewest of its terms').
  int64_t rows = 0;

  // The same terms in the same field: the same rows.
  bool same_rows(const FieldPhrase& other) const {
    return column == other.column && *terms == *other.terms;
  }
};

// Every (phrase, field) pair that some row can hold: each term of the phrase occurs in the
// field. Reads the term statistics that `rank` holds for the phrases of `query`.
std::vector<FieldPhrase> field_phrases(const ParsedQuery& query, const RankQuery& rank);

// The pairs held by the fewest rows, taken while their row counts sum to at most `budget`
// (a pair that repeats one already taken costs nothing).
std::vector<FieldPhrase> rarest_field_phrases(std::vector<FieldPhrase> pairs, int64_t budget);

// True when every pair of `wanted` selects the rows of some pair of `pairs`.
bool covers(const std::vector<FieldPhrase>& pairs, const std::vector<FieldPhrase>& wanted);

// The pairs a row must hold to score `threshold` or more under the prepared weights of
// `rank`: all but the lightest, whose weights (with a margin for rounding) sum below it.
std::vector<FieldPhrase> field_phrases_needed(std::vector<FieldPhrase> pairs, const RankQuery& rank,
                                              double threshold);

// The pairs without those that repeat the rows of an earlier one.
std::vector<FieldPhrase> distinct_field_phrases(const std::vector<FieldPhrase>& pairs);

// `match` narrowed to the rows holding one of `pairs`; the pairs' phrases follow all of the
// query's phrases, so they score nothing (RankQuery::filter_phrases).
std::string narrowed_match(const std::string& match, const std::vector<FieldPhrase>& pairs);

}  // namespace quillmere::storage::text_index
