// An in-memory copy of what ranking reads from the index, so that a search ranks in memory
// instead of through FTS5's per-row callbacks, which for a question holding very common words
// cost microseconds for nearly every row: the field lengths of every row, and for each phrase
// searched since the last change the rows holding it with its count in each field. Read from
// the committed index on first use; dropped when the index changes. FTS5 stays the store,
// the tokenizer and the matcher: each phrase's rows come from an FTS5 match of that phrase.
//
// The scores are those of the ranking function, computed in the same order, so the hits
// equal an exhaustive FTS5 search's bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/fts_query.hpp"

namespace quillmere::storage::text_index {

// The index's rows in rowid order with their field length factors (field_norm).
struct RowTable {
  std::vector<int64_t> rowids;
  std::array<std::vector<double>, kColumnCount> norm;
  int64_t row_count = 0;     // as the index records it
  PerColumn total_length{};  // tokens per field over all rows
};

// The rows holding one phrase, as positions in RowTable::rowids in ascending order, and per
// field the rows holding it there with its number of instances.
struct PhraseRows {
  struct Field {
    std::vector<uint32_t> rows;
    std::vector<uint32_t> counts;
  };
  std::vector<uint32_t> rows;
  std::array<Field, kColumnCount> fields;

  size_t memory_bytes() const;
};

class PostingsCache {
 public:
  // Both read through `db`, which must be inside the search's read transaction; `version`
  // identifies the committed index that transaction sees.
  Result<std::shared_ptr<const RowTable>> row_table(sqlite::Connection& db,
                                                    const std::string& version);
  Result<std::shared_ptr<const PhraseRows>> phrase_rows(sqlite::Connection& db,
                                                        const std::string& version,
                                                        const RowTable& table,
                                                        const Phrase& phrase);

  // Bytes held by the row table and the remembered phrases' rows.
  size_t memory_bytes() const;

 private:
  // Rows of remembered phrases kept at most; past it the phrases start over.
  static constexpr size_t kMaxPhraseRows = 4'000'000;

  // Drops everything remembered for another version; call with the mutex held.
  void switch_to(const std::string& version);

  mutable std::mutex mutex_;
  std::string version_;
  std::shared_ptr<const RowTable> table_;
  std::unordered_map<std::string, std::shared_ptr<const PhraseRows>> phrases_;
  size_t phrase_rows_ = 0;
};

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
