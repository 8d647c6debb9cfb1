#include "storage/text_index/postings_ranking.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <span>

namespace quillmere::storage::text_index {
namespace {

// A field list held by more than a 32nd of the rows is long: ranking keeps bits to find a
// row in it, and may leave it out when its rows cannot reach the best.
bool is_long_list(size_t rows, size_t table_rows) {
  return rows > table_rows / 32;
}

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
