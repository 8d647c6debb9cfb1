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

// Indexed columns of the FTS5 table, in schema order.
enum Column { kContent = 0, kTitle = 1, kHeading = 2 };
inline constexpr int kColumnCount = 3;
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

  // Filled from the snapshot on the first scored row.
  bool prepared = false;
  std::vector<PerColumn> idf;  // per phrase: the sum of its terms' idf, per column
  PerColumn average_length{};
  std::vector<PerColumn> term_frequency;  // scratch for one row
};

// ln(1 + (N - n + 0.5) / (n + 0.5)): never negative.
double bm25_idf(double documents, double documents_with_term);

// Registers the tokenizer and the ranking function on `db`.
Result<void> register_extensions(sqlite::Connection& db);

}  // namespace quillmere::storage::text_index
