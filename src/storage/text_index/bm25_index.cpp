// Updates, commit, close and counting of a Bm25Index.
#include "storage/text_index/bm25_index.hpp"

#include <exception>
#include <functional>

#include <fmt/format.h>

#include "storage/sqlite/query.hpp"
#include "storage/text_index/index_state.hpp"
#include "text/segment.hpp"

namespace quillmere::storage::text_index {
namespace {

constexpr const char* kReadOnlyMessage =
    "this BM25 index was opened **read-only** (to coexist with another writer); reopen it with "
    "Bm25Index::open_or_create for writing";

constexpr const char* kUpdateFailure = "could not write BM25 documents";

constexpr const char* kOutdatedRulesMessage =
    "this BM25 index was written with an earlier version's word rules and takes no update "
    "before it is rebuilt; open the knowledge base for writing (it is rebuilt then) or run a "
    "reindex";

// Rebinding rewinds the statement first, so one prepared statement serves many documents. The
// count of changed rows is dropped.
Result<void> run_again(Statement& stmt, const auto&... args) {
  if (auto bound = stmt.rebind_all(args...); !bound) return bound;
  auto done = stmt.run();
  if (!done) return fail(done.error());
  return {};
}

// The delete of the chunk's document, when it has one, inside the writer's open transaction;
// the rows removed are noted in `changes`.
Result<void> delete_document(WriterStatements& s, const std::string& chunk_id,
                             IndexChange& changes) {
  if (auto bound = s.find_doc.rebind_all(chunk_id); !bound) return bound;
  auto old_ids =
      sqlite::collect_rows(s.find_doc, [](const sqlite::Row& row) { return row.int64("id"); });
  if (!old_ids) return fail(old_ids.error());
  // A chunk without a stored document yields no ids, so the loop does nothing and the delete
  // succeeds.
  for (std::int64_t old_id : *old_ids) {
    if (auto done = run_again(s.delete_terms, old_id); !done) return done;
    if (auto done = run_again(s.delete_doc, old_id); !done) return done;
  }
  // The ids are noted once all deletes have succeeded, so a failure above adds nothing to
  // `changes`.
  changes.removed.insert(changes.removed.end(), old_ids->begin(), old_ids->end());
  return {};
}

// The delete of the chunk's older document and the insert of the new one, inside the
// writer's open transaction; the rows removed and added are noted in `changes`.
Result<void> replace_document(WriterStatements& s, const Bm25Doc& doc, const std::string& content,
                              const std::string& title, const std::string& heading,
                              IndexChange& changes) {
  // The old document goes first, which makes an update a delete plus an insert and lets the same
  // call serve new chunks.
  if (auto deleted = delete_document(s, doc.chunk_id, changes); !deleted) return deleted;
  if (auto bound = s.insert_doc.rebind_all(doc.chunk_id); !bound) return bound;
  auto new_ids =
      sqlite::collect_rows(s.insert_doc, [](const sqlite::Row& row) { return row.int64("id"); });
  if (!new_ids) return fail(new_ids.error());
  // The terms are stored under the id that the insert returns, so exactly one id is required
  // before going on.
  if (new_ids->size() != 1) return fail(Error::storage("the insert returned no document id"));
  if (auto done = run_again(s.insert_terms, new_ids->front(), content, title, heading); !done)
    return done;
  changes.added.push_back(new_ids->front());
  return {};
}

}  // namespace

ReaderPool::Lease::~Lease() {
  // A connection left inside a transaction is not reused.
  if (pool_ && !db_.in_transaction()) pool_->put(std::move(db_));
}

// The lock covers only the look into the idle list. Opening a connection happens outside it, so a
// slow open does not hold up other callers.
Result<ReaderPool::Lease> ReaderPool::take() {
  {
    async::MutexLock lock(mutex_);
    if (!idle_.empty()) {
      Connection db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
  }
  auto db = open_index_connection(file_, sqlite::OpenMode::ReadWrite);
  if (!db) return fail(db.error());
  if (auto query_only = db->execute_script("PRAGMA query_only=1"); !query_only) {
    return fail(query_only.error());
  }
  return Lease(*this, std::move(*db));
}

void ReaderPool::put(Connection db) {
  async::MutexLock lock(mutex_);
  idle_.push_back(std::move(db));
}

Bm25Index::Bm25Index(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor may delete a State through the unique_ptr, which needs State to be
// a complete type.
Bm25Index::Bm25Index(Bm25Index&&) noexcept = default;
Bm25Index& Bm25Index::operator=(Bm25Index&&) noexcept = default;
Bm25Index::~Bm25Index() = default;

// The state pointer is null after close() or a move, so it is tested before the writer.
bool Bm25Index::has_writer() const {
  return state_ && state_->writer;
}

Writer* Bm25Index::writer() const {
  return state_ ? state_->writer.get() : nullptr;
}

// Runs `op` with exclusive use of the writer. An exception escaping `op` marks the writer
// lock broken for the rest of this instance's life. `op` and the changes of in_savepoint()
// are lambdas that REQUIRES(w.mutex), called through std::invoke: clang 16 matches a
// lambda's annotation against the wrong argument at a direct call.
template <class Op>
static Result<void> with_writer(Writer* writer, std::string_view failure_prefix, Op&& op) {
  if (!writer) return fail(Error::index(kReadOnlyMessage));
  Writer& w = *writer;
  async::MutexLock lock(w.mutex);
  // The flag is read under the lock, since another thread may have set it while this one waited.
  if (w.poisoned) return fail(Error::index("BM25 writer lock is poisoned"));
  try {
    // A failure that `op` returns as a Result leaves the writer usable; only an exception poisons
    // it.
    return std::invoke(op, w);
  } catch (const std::exception& e) {
    // The exception may have left `op` halfway, with the transaction and the noted changes out of
    // step, so no later call may build on them.
    w.poisoned = true;
    return fail(Error::index(fmt::format("{}{}", failure_prefix, e.what())));
  }
}

// Runs `change` inside the writer's open transaction (begun when none is) as one savepoint,
// so that a failed change leaves nothing of itself behind, in the index or in the changes
// noted for the searches.
template <class Change>
static Result<void> in_savepoint(Writer& w, Change&& change) REQUIRES(w.mutex) {
  Connection& db = w.db;
  // The transaction stays open across calls until commit() or close(), so many updates share one
  // commit. BEGIN IMMEDIATE takes SQLite's write lock at once, so a conflict with another writer
  // shows here and not in the middle of a change.
  if (!w.in_transaction) {
    if (auto begin = db.execute_script("BEGIN IMMEDIATE"); !begin) {
      return fail(sqlite::index_error(kUpdateFailure, begin.error()));
    }
    w.in_transaction = true;
    // This reads the version from before the first change. commit() later adds the version after
    // it, so the recorded change spans a known pair. Without the starting version the transaction
    // is given up.
    auto version = index_version(db);
    if (!version) {
      (void)db.execute_script("ROLLBACK");
      w.in_transaction = false;
      return fail(sqlite::index_error(kUpdateFailure, version.error()));
    }
    w.changes = {std::move(*version), {}, {}, {}};
  }
  if (auto savepoint = db.execute_script("SAVEPOINT change"); !savepoint) {
    return fail(sqlite::index_error(kUpdateFailure, savepoint.error()));
  }
  // The list lengths mark where this change starts. If `removed` holds 5 ids and the change adds 2
  // before failing, the resize back to 5 drops just those 2 and keeps the notes of earlier
  // changes.
  const size_t removed = w.changes.removed.size();
  const size_t added = w.changes.added.size();
  Result<void> changed = std::invoke(change, *w.statements, w.changes);
  // ROLLBACK TO undoes the change but leaves the savepoint on SQLite's stack, so a RELEASE must
  // follow. The outer transaction and its earlier changes stay.
  if (!changed) {
    (void)db.execute_script("ROLLBACK TO change");
    (void)db.execute_script("RELEASE change");
    w.changes.removed.resize(removed);
    w.changes.added.resize(added);
    return fail(sqlite::index_error(kUpdateFailure, changed.error()));
  }
  if (auto released = db.execute_script("RELEASE change"); !released) {
    return fail(sqlite::index_error(kUpdateFailure, released.error()));
  }
  return {};
}

Result<void> Bm25Index::upsert(const Bm25Doc& doc) {
  return with_writer(
      writer(),
      "could not write BM25 documents: ", [&](Writer& w) REQUIRES(w.mutex) -> Result<void> {
        // Terms cut by different rules must not mix in one index, so outdated rules block updates
        // until start_rewrite() has cleared the way.
        if (!w.rules_current && !w.rewriting) return fail(Error::index(kOutdatedRulesMessage));
        std::string content = text::segment_words(doc.content);
        // The last title is kept with its segmented form, so a run of chunks from one document
        // segments the title once.
        if (doc.title != w.title) {
          w.segmented_title = text::segment_words(doc.title);
          w.title = doc.title;
        }
        std::string heading = text::segment_words(doc.heading);
        return in_savepoint(w, [&](WriterStatements& s, IndexChange& changes) REQUIRES(w.mutex) {
          return replace_document(s, doc, content, w.segmented_title, heading, changes);
        });
      });
}

Result<void> Bm25Index::remove(std::span<const std::string> chunk_ids) {
  // An empty list succeeds before the writer is looked at, so it is no error on a read-only index
  // either.
  if (chunk_ids.empty()) return {};
  return with_writer(
      writer(),
      "could not write BM25 documents: ", [&](Writer& w) REQUIRES(w.mutex) -> Result<void> {
        if (!w.rules_current && !w.rewriting) return fail(Error::index(kOutdatedRulesMessage));
        // One savepoint covers the whole list: if the third chunk fails, the deletes of the first
        // two are undone as well.
        return in_savepoint(w, [&](WriterStatements& s, IndexChange& changes) -> Result<void> {
          for (const std::string& chunk_id : chunk_ids) {
            if (auto deleted = delete_document(s, chunk_id, changes); !deleted) return deleted;
          }
          return {};
        });
      });
}

// Begins a rebuild inside the writer's transaction; the caller then upserts the documents and
// calls commit(). Until that commit, a rollback brings back the old term tables.
Result<void> Bm25Index::start_rewrite() {
  return with_writer(
      writer(),
      "could not write BM25 documents: ", [&](Writer& w) REQUIRES(w.mutex) -> Result<void> {
        auto rewritten = in_savepoint(
            w, [&](WriterStatements&, IndexChange& changes) REQUIRES(w.mutex) -> Result<void> {
              // The ids are read before the term tables are replaced and are noted as removed, so
              // the searches learn that what they hold for these documents is out of date.
              auto rows = sqlite::fetch_all(w.db, "SELECT id FROM chunk_docs ORDER BY id",
                                            [](const sqlite::Row& row) { return row.int64("id"); });
              if (!rows) return fail(rows.error());
              if (auto replaced = replace_term_tables(w.db); !replaced) return replaced;
              changes.removed.insert(changes.removed.end(), rows->begin(), rows->end());
              return {};
            });
        // Set only once the savepoint has succeeded. It lets upsert() and remove() through while
        // rules_current is still false.
        if (rewritten) w.rewriting = true;
        return rewritten;
      });
}

Result<void> Bm25Index::commit() {
  return with_writer(writer(),
                     "BM25 commit failed: ", [&](Writer& w) REQUIRES(w.mutex) -> Result<void> {
                       // With no open transaction there is nothing to write, so a repeated commit
                       // succeeds and records nothing.
                       if (!w.in_transaction) return {};
                       auto committed = w.db.execute_script("COMMIT");
                       // The connection is asked because a failed COMMIT can leave the transaction
                       // open, for instance when the database is busy. The flag then stays true,
                       // the noted changes are kept, and commit() can be called again.
                       w.in_transaction = w.db.in_transaction();
                       if (!committed)
                         return fail(sqlite::index_error("BM25 commit failed", committed.error()));
                       // The new rules count only once the rewritten terms are committed; a failed
                       // commit returns above with both flags unchanged.
                       if (w.rewriting) w.rules_current = true;
                       w.rewriting = false;
                       // Searches read through their own connections, which see the commit from now
                       // on. No other writer can commit before this read: the folder's lock is
                       // ours.
                       if (auto version = index_version(w.db)) {
                         w.changes.after = std::move(*version);
                         state_->postings.record_commit(std::move(w.changes));
                       }
                       // Clears the list for the next transaction. If the version could not be
                       // read, the changes are dropped unrecorded, but the commit itself stands
                       // and is reported as a success.
                       w.changes = {};
                       return {};
                     });
}

// Consumes the index: the state moves into a local, so afterwards the object has no writer and its
// reads find nothing. Uncommitted changes are rolled back, so commit() must come first to keep
// them.
Result<void> Bm25Index::close() && {
  std::unique_ptr<State> state = std::move(state_);
  if (!state || !state->writer) return {};
  Writer& w = *state->writer;
  // Declared after `state`, so the lock is released before the state and its mutex are destroyed.
  async::MutexLock lock(w.mutex);
  if (w.poisoned) return {};  // dropped with the state, without waiting
  // The prepared statements must be finalized before their connection closes, as SQLite does not
  // fully close a connection that still has some.
  w.statements.reset();
  if (w.in_transaction) (void)w.db.execute_script("ROLLBACK");
  if (auto closed = std::move(w.db).close(); !closed) {
    return fail(sqlite::index_error("could not wait for the BM25 merge thread", closed.error()));
  }
  return {};
}

size_t Bm25Index::search_cache_bytes() const {
  return state_ ? state_->postings.memory_bytes() : 0;
}

// False also covers a closed index and a reader that could not be opened.
bool Bm25Index::written_with_current_rules() const {
  if (!state_) return false;
  auto reader = state_->readers.take();
  return reader && text_index::written_with_current_rules(reader->connection());
}

Result<std::vector<std::string>> Bm25Index::chunk_ids() const {
  // A closed index gives an empty list, while a failure to get a reader is reported as an error.
  if (!state_) return std::vector<std::string>{};
  auto reader = state_->readers.take();
  if (!reader) return fail(sqlite::index_error("could not read the BM25 index", reader.error()));
  return sqlite::fetch_all(reader->connection(), "SELECT chunk_id FROM chunk_docs ORDER BY id",
                           [](const sqlite::Row& row) { return row.text("chunk_id"); });
}

// Zero also stands for a closed index, a reader that could not be opened or a count that failed.
uint64_t Bm25Index::live_docs() const {
  if (!state_) return 0;
  auto reader = state_->readers.take();
  if (!reader) return 0;
  auto count = sqlite::fetch_count(reader->connection(), "SELECT count(*) FROM chunk_docs");
  return count ? static_cast<uint64_t>(*count) : 0;
}

}  // namespace quillmere::storage::text_index
