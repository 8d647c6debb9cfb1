// The parts of an open Bm25Index, shared by its opening, writing and searching code.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "async/mutex.hpp"
#include "files/folder_lock.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/postings_cache.hpp"
#include "storage/text_index/term_statistics.hpp"

namespace quillmere::storage::text_index {

using sqlite::Connection;
using sqlite::Statement;

inline constexpr const char* kIndexFileName = "bm25.sqlite";
inline constexpr const char* kLockFileName = "writer.lock";

// Read connections on the index file. Each search borrows one, so searches run side by
// side; each sees the last commit at the moment it starts reading.
class ReaderPool {
 public:
  // A borrowed connection; it goes back to the pool unless it was left inside a transaction.
  class Lease {
   public:
    Lease(ReaderPool& pool, Connection db) : pool_(&pool), db_(std::move(db)) {}
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), db_(std::move(other.db_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& connection() { return db_; }

   private:
    ReaderPool* pool_;  // none once moved from
    Connection db_;
  };

  explicit ReaderPool(std::filesystem::path file) : file_(std::move(file)) {}
  Result<Lease> take() EXCLUDES(mutex_);
  void put(Connection db) EXCLUDES(mutex_);

 private:
  std::filesystem::path file_;
  async::Mutex mutex_;
  std::vector<Connection> idle_ GUARDED_BY(mutex_);
};

// The writer's prepared statements, kept for the writer's whole life.
struct WriterStatements {
  Statement find_doc, delete_terms, delete_doc, insert_doc, insert_terms;
};

// The folder's single writer: its lock file, its connection, and the in-process lock that
// serialises every update.
struct Writer {
  files::FolderLock folder_lock;
  Connection db GUARDED_BY(mutex);
  // none once the writer is closing
  std::optional<WriterStatements> statements GUARDED_BY(mutex);
  async::Mutex mutex;
  bool poisoned GUARDED_BY(mutex) = false;
  bool in_transaction GUARDED_BY(mutex) = false;  // updates since the last commit
  // What the open transaction changes, for the searches' in-memory rows (postings.hpp).
  IndexChange changes GUARDED_BY(mutex);
  // Whether the committed index was written with the current text rules; an index written
  // with others takes no update (FTS5 would take a row out with the wrong terms) until a
  // rewrite replaces it.
  bool rules_current GUARDED_BY(mutex) = true;
  bool rewriting GUARDED_BY(mutex) = false;  // the open transaction replaces every document
  // The last title segmented: the chunks of one note come one after another with its title.
  std::string title GUARDED_BY(mutex), segmented_title GUARDED_BY(mutex);
};

struct Bm25Index::State {
  State(std::filesystem::path folder_path, std::filesystem::path index_file)
      : folder(std::move(folder_path)), readers(std::move(index_file)) {}
  std::filesystem::path folder;
  ReaderPool readers;
  TermStatistics term_statistics;
  PostingsCache postings;
  std::unique_ptr<Writer> writer;
};

// The segmentation and analyser rules that the index's terms are made with, as the index
// records them.
const std::string& current_text_rules();
// Whether the file records the current rules.
bool written_with_current_rules(Connection& db);
// Inside an open transaction: drops every document with its term tables, creates them
// empty and records the current rules.
Result<void> replace_term_tables(Connection& db);

// Opens a connection on the index file with the index's extensions registered.
Result<Connection> open_index_connection(const std::filesystem::path& file, sqlite::OpenMode mode);

}  // namespace quillmere::storage::text_index
