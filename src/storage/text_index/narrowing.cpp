/*
 * Builds lists of (phrase, column) pairs, thins them, and writes the surviving pairs into a match
 * expression so that a search visits fewer rows. field_phrases estimates rows from the term
 * counts; the selections by row budget and by score threshold each sort their own copy of such a
 * list. covers decides which pairs are repeats, both for the budget and for
 * distinct_field_phrases. The pairs hold pointers to the query's phrases, so those must outlive
 * them.
 */
#include "storage/text_index/narrowing.hpp"

#include <algorithm>

namespace quillmere::storage::text_index {
namespace {

// A part is weight × tf ÷ (tf + k1 × norm) with norm ≥ 1 − b > 0, so below its weight; the
// margin covers the rounding of the sums on both sides.
constexpr double kRoundingMargin = 1e-9;

}  // namespace

std::vector<FieldPhrase> field_phrases(const ParsedQuery& query, const RankQuery& rank) {
  const std::vector<const Phrase*> phrases = query.phrases();
  std::vector<FieldPhrase> pairs;
  for (size_t p = 0; p < rank.phrases.size() && p < phrases.size(); ++p) {
    const auto& counts = rank.phrases[p].term_doc_counts;
    if (counts.empty()) continue;
    for (int c = 0; c < kColumnCount; ++c) {
      // Starts at the first term and falls to the rarest: counts of 40, 7 and 300 give 7, and a
      // single 0 drops the pair.
      int64_t rows = counts.front()[c];
      for (const auto& term : counts) rows = std::min(rows, term[c]);
      if (rows > 0) pairs.push_back({p, phrases[p], c, rows});
    }
  }
  return pairs;
}

std::vector<FieldPhrase> rarest_field_phrases(std::vector<FieldPhrase> pairs, int64_t budget) {
  std::ranges::stable_sort(pairs, {}, &FieldPhrase::rows);
  std::vector<FieldPhrase> rarest;
  int64_t total = 0;
  for (const FieldPhrase& pair : pairs) {
    const bool repeated = covers(rarest, {pair});
    // With a budget of 100, rows of 10, 30 and 70 keep the first two, since 40 + 70 exceeds it.
    if (!repeated && total + pair.rows > budget) break;
    if (!repeated) total += pair.rows;
    rarest.push_back(pair);
  }
  return rarest;
}

bool covers(const std::vector<FieldPhrase>& pairs, const std::vector<FieldPhrase>& wanted) {
  return std::ranges::all_of(wanted, [&](const FieldPhrase& want) {
    return std::ranges::any_of(pairs,
                               [&](const FieldPhrase& pair) { return pair.same_rows(want); });
  });
}

std::vector<FieldPhrase> field_phrases_needed(std::vector<FieldPhrase> pairs, const RankQuery& rank,
                                              double threshold) {
  auto weight = [&](const FieldPhrase& pair) { return rank.weight[pair.phrase][pair.column]; };
  std::ranges::stable_sort(pairs, {}, weight);
  double lightest = 0.0;
  size_t skipped = 0;
  // Weights 1, 1.5 and 4 against a threshold of 5 skip two pairs and keep the third, as 6.5 is not
  // below 5.
  while (skipped < pairs.size() &&
         (lightest + weight(pairs[skipped])) * (1.0 + kRoundingMargin) < threshold) {
    lightest += weight(pairs[skipped++]);
  }
  return {pairs.begin() + static_cast<std::ptrdiff_t>(skipped), pairs.end()};
}

std::vector<FieldPhrase> distinct_field_phrases(const std::vector<FieldPhrase>& pairs) {
  std::vector<FieldPhrase> distinct;
  for (const FieldPhrase& pair : pairs) {
    if (!covers(distinct, {pair})) distinct.push_back(pair);
  }
  return distinct;
}

std::string narrowed_match(const std::string& match, const std::vector<FieldPhrase>& pairs) {
  std::string out = match + " AND (";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += " OR ";
    out += kColumnNames[pairs[i].column];
    out += " : ";
    append_phrase(out, *pairs[i].terms);
  }
  out += ')';
  return out;
}

}  // namespace quillmere::storage::text_index
