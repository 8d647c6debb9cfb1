// The index's FTS5 extensions, registered on every connection that touches it: the
// tokenizer that applies the standard analyser, and the per-field BM25 ranking function.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"

namespace quillmere::storage::text_index {

inline constexpr const char* kTokenizerName = "quillmere";
inline constexpr const char* kRankFunctionName = "quillmere_bm25";
// Type tag of the RankQuery pointer bound as the ranking function's argument.
inline constexpr const char* kRankQueryPointerType = "quillmere_bm25_query";
// Collects each matching row into the PhraseInstances bound as its argument; returns NULL.
inline constexpr const char* kPhraseRowsFunctionName = "quillmere_phrase_rows";
// Called on any one matching row, collects every row of the whole index holding the query's
// first phrase into the PhraseInstances bound as its argument, in one walk of the phrase's
// postings instead of one call per row; returns NULL.
inline constexpr const char* kAllPhraseRowsFunctionName = "quillmere_all_phrase_rows";
inline constexpr const char* kPhraseInstancesPointerType = "quillmere_phrase_instances";

// Indexed columns of the FTS5 table, in schema order.
enum Column { kContent = 0, kTitle = 1, kHeading = 2 };
inline constexpr int kColumnCount = 3;
inline constexpr std::array<const char*, kColumnCount> kColumnNames{"content", "title", "heading"};
using PerColumn = std::array<double, kColumnCount>;

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;

// What the ranking function needs to know of one query: for each phrase of the FTS5
// query, in query order, the per-column document counts of each of its terms.
struct RankQuery {
  struct Phrase {
    std::vector<std::array<int64_t, kColumnCount>> term_doc_counts;
  };
  std::vector<Phrase> phrases;
  PerColumn boosts{1.0, 1.0, 1.0};

  // Filled by prepare() (by the ranking function on the first scored row).
  bool prepared = false;
  std::vector<PerColumn> weight;  // per phrase: boost × (sum of its terms' idf) × (k1 + 1)
  PerColumn average_length{};
  std::vector<PerColumn> term_frequency;  // scratch for one row

  // Computes the weights and average field lengths of an index of `rows` rows whose fields
  // hold `total_length` tokens in all.
  void prepare(int64_t rows, const PerColumn& total_length);
};

// The rows holding the first phrase of a query, in the order the statement visits them,
// with the phrase's number of instances in each field; filled by the phrase-rows functions.
struct PhraseInstances {
  std::vector<int64_t> rowids;
  std::vector<std::array<uint32_t, kColumnCount>> counts;
};

// The contribution of one phrase in one field: weight × tf ÷ (tf + k1 × norm), where norm is
// 1 − b + b × field length ÷ average length. At the smallest norm (1 − b) it is the largest
// the phrase can give with that tf.
inline double bm25_part(double weight, double tf, double norm) {
  return weight * tf / (tf + kBm25K1 * norm);
}

// The length factor of a field of `length` tokens where fields average `average` tokens:
// 1 − b + b × length ÷ average.
inline double field_norm(double length, double average) {
  return 1.0 - kBm25B + (average > 0 ? kBm25B * length / average : 0.0);
}

// ln(1 + (N - n + 0.5) / (n + 0.5)): never negative.
double bm25_idf(double documents, double documents_with_term);

// Registers the tokenizer and the ranking function on `db`.
Result<void> register_extensions(sqlite::Connection& db);

}  // namespace quillmere::storage::text_index
