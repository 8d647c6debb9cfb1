// Per-column document counts of query terms, the idf inputs of the ranking function. The
// index's vocabulary view counts them by reading each term's whole posting list, which for
// a word in most chunks costs milliseconds; the counts are therefore remembered across
// searches for as long as the index stays unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/text_index/fts5_extensions.hpp"

namespace quillmere::storage::text_index {

using TermCounts = std::array<int64_t, kColumnCount>;

// The committed index's version as `db` sees it: FTS5's structure record, which changes with
// every commit that changes the index. Empty for an index that never held a row.
Result<std::string> index_version(sqlite::Connection& db);

class TermStatistics {
 public:
  // Starts a lookup on `db`, which must be inside the read transaction of the search, so
  // that the counts are those of the snapshot the search ranks. Without `reuse` every count
  // is read afresh and none is remembered.
  class Snapshot {
   public:
    // The term's document count in each field.
    Result<TermCounts> counts(std::string_view term);
    // The committed index the snapshot reads; empty when nothing is reused.
    const std::string& version() const { return version_; }

   private:
    friend class TermStatistics;
    Snapshot(TermStatistics* owner, sqlite::Connection& db, std::string version)
        : owner_(owner), db_(db), version_(std::move(version)) {}
    Result<TermCounts> read(std::string_view term);
    TermStatistics* owner_;  // none: nothing is reused
    sqlite::Connection& db_;
    std::string version_;
  };

  Result<Snapshot> snapshot(sqlite::Connection& db, bool reuse);

 private:
  // Counts kept at most; past it the remembered counts start over.
  static constexpr size_t kMaxTerms = 4096;

  std::mutex mutex_;
  std::string version_;  // the index version the counts belong to
  std::unordered_map<std::string, TermCounts> counts_;
};

}  // namespace quillmere::storage::text_index
