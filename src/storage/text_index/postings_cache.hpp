// The cache of what ranking reads from the index: the row table and the rows of the phrases
// searched lately, kept for the committed index version they were read at and carried
// across this process's own commits.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "async/mutex.hpp"
#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/text_index/fts_query.hpp"
#include "storage/text_index/postings.hpp"
#include "storage/text_index/recently_used.hpp"

namespace quillmere::storage::text_index {

class PostingsCache {
 public:
  // Both read through `db`, which must be inside the search's read transaction; `version`
  // identifies the committed index that transaction sees.
  Result<std::shared_ptr<const RowTable>> row_table(sqlite::Connection& db,
                                                    const std::string& version) EXCLUDES(mutex_);
  // `table` is what row_table() returned for `version`.
  Result<std::shared_ptr<const PhraseRows>> phrase_rows(sqlite::Connection& db,
                                                        const std::string& version,
                                                        const RowTable& table, const Phrase& phrase)
      EXCLUDES(mutex_);

  // Tells the cache what a commit of the index's writer changed, so that searches after it
  // read only those rows again.
  void record_commit(IndexChange change) EXCLUDES(mutex_);

  // Bytes held by the row table and the remembered phrases' rows.
  size_t memory_bytes() const EXCLUDES(mutex_);

 private:
  // Memory for remembered phrases: 192 bytes per row of the index, between 64 and 256 MiB
  // (96 MiB at 500k rows, enough for the common words of many differently worded
  // questions); past it the phrases used least recently are dropped.
  static size_t phrase_budget_bytes(size_t table_rows);

  // Commits remembered at most: a version further back is read again in full.
  static constexpr size_t kMaxChanges = 8;

  // A remembered phrase: its rows in the table of `version`, whose rowids it keeps.
  struct Remembered {
    std::string version;
    std::shared_ptr<const std::vector<int64_t>> rowids;
    std::shared_ptr<const PhraseRows> rows;
  };

  // What the recorded commits changed from `from` to `to`; none when they do not lead there.
  std::optional<IndexChange> changes_between(const std::string& from, const std::string& to) const
      REQUIRES(mutex_);
  // Drops everything remembered for another version.
  void switch_to(const std::string& version) REQUIRES(mutex_);
  // Remembers a phrase's rows read at the cache's version.
  void remember(const std::string& key, Remembered entry) REQUIRES(mutex_);

  mutable async::Mutex mutex_;
  std::string version_ GUARDED_BY(mutex_);
  std::shared_ptr<const RowTable> table_ GUARDED_BY(mutex_);
  RecentlyUsed<Remembered> phrases_ GUARDED_BY(mutex_){phrase_budget_bytes(0)};
  std::deque<IndexChange> changes_ GUARDED_BY(mutex_);
};

}  // namespace quillmere::storage::text_index
