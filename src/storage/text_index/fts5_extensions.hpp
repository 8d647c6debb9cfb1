// The index's FTS5 extensions, registered on every connection that touches it: the
// tokenizer that applies the standard analyser, and the per-field BM25 ranking function.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"

namespace quillmere::storage::text_index {

inline constexpr const char* kTokenizerName = "quillmere";
inline constexpr const char* kRankFunctionName = "quillmere_bm25";
// Type tag of the RankQuery pointer bound as the ranking function's argument.
inline constexpr const char* kRankQueryPointerType = "quillmere_bm25_query";

// Indexed columns of the FTS5 table, in schema order.
enum Column { kContent = 0, kTitle = 1, kHeading = 2 };
inline constexpr int kColumnCount = 3;
inline constexpr std::array<const char*, kColumnCount> kColumnNames{"content", "title", "heading"};
using PerColumn = std::array<double, kColumnCount>;

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;

// What the ranking function needs to know of one query: for each phrase of the FTS5
// query, in query order, the per-column document counts of each of its terms. Phrases of the
// query after those (`filter_phrases` of them) only narrow the match and score nothing.
struct RankQuery {
  struct Phrase {
    std::vector<std::array<int64_t, kColumnCount>> term_doc_counts;
  };
  std::vector<Phrase> phrases;
  size_t filter_phrases = 0;
  PerColumn boosts{1.0, 1.0, 1.0};
  // When not 0, the statement keeps only the `keep_best` highest scores: a row whose score
  // provably falls below the lowest of the best `keep_best` rows scored so far is given
  // kOutrankedScore instead, without reading its field lengths. Real scores are never
  // negative, so such a row sorts below all of them and the best rows come out unchanged.
  size_t keep_best = 0;

  // Filled from the snapshot on the first scored row.
  bool prepared = false;
  std::vector<PerColumn> weight;  // per phrase: boost × (sum of its terms' idf) × (k1 + 1)
  PerColumn average_length{};
  std::vector<PerColumn> term_frequency;  // scratch for one row
  // The best `keep_best` scores so far, lowest first.
  std::priority_queue<double, std::vector<double>, std::greater<>> best;
};

// The score of a row that cannot be among a RankQuery's best `keep_best`.
inline constexpr double kOutrankedScore = -1.0;

// The contribution of one phrase in one field: weight × tf ÷ (tf + k1 × norm), where norm is
// 1 − b + b × field length ÷ average length. At the smallest norm (1 − b) it is the largest
// the phrase can give with that tf.
double bm25_part(double weight, double tf, double norm);

// ln(1 + (N - n + 0.5) / (n + 0.5)): never negative.
double bm25_idf(double documents, double documents_with_term);

// Registers the tokenizer and the ranking function on `db`.
Result<void> register_extensions(sqlite::Connection& db);

}  // namespace quillmere::storage::text_index
