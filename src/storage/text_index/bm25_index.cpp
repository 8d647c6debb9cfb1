// Updates, commit, close and counting of a Bm25Index.
#include "storage/text_index/bm25_index.hpp"

#include <exception>

#include <fmt/format.h>

#include "storage/text_index/index_state.hpp"
#include "text/segment.hpp"

namespace quillmere::storage::text_index {
namespace {

constexpr const char* kReadOnlyMessage =
    "this BM25 index was opened **read-only** (to coexist with another writer); reopen it with "
    "Bm25Index::open_or_create for writing";

Error update_error(std::string_view cause) {
  return Error::index(fmt::format("could not write BM25 documents: {}", cause));
}

SqlResult<void> step_once(sqlite3* db, sqlite3_stmt* stmt) {
  auto done = run(db, stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return done;
}

// The delete of the chunk's older document and the insert of the new one, inside the
// writer's open transaction.
SqlResult<void> replace_document(Writer& w, const Bm25Doc& doc, const std::string& content,
                                 const std::string& title, const std::string& heading) {
  sqlite3* db = w.db.get();
  bind_text(w.find_doc.get(), 1, doc.chunk_id);
  int rc = sqlite3_step(w.find_doc.get());
  std::optional<sqlite3_int64> old_id;
  if (rc == SQLITE_ROW) old_id = sqlite3_column_int64(w.find_doc.get(), 0);
  sqlite3_reset(w.find_doc.get());
  sqlite3_clear_bindings(w.find_doc.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(error_text(db));
  if (old_id) {
    for (sqlite3_stmt* stmt : {w.delete_terms.get(), w.delete_doc.get()}) {
      sqlite3_bind_int64(stmt, 1, *old_id);
      if (auto done = step_once(db, stmt); !done) return done;
    }
  }
  bind_text(w.insert_doc.get(), 1, doc.chunk_id);
  if (auto done = step_once(db, w.insert_doc.get()); !done) return done;
  sqlite3_stmt* insert = w.insert_terms.get();
  sqlite3_bind_int64(insert, 1, sqlite3_last_insert_rowid(db));
  bind_text(insert, 2, content);
  bind_text(insert, 3, title);
  bind_text(insert, 4, heading);
  return step_once(db, insert);
}

}  // namespace

ReaderPool::Lease::~Lease() {
  // A connection left inside a transaction is not reused.
  if (db_ && sqlite3_get_autocommit(db_.get())) pool_->put(std::move(db_));
}

SqlResult<ReaderPool::Lease> ReaderPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Connection db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
  }
  auto db = open_index_connection(file_, SQLITE_OPEN_READWRITE);
  if (!db) return std::unexpected(db.error());
  if (auto query_only = exec(db->get(), "PRAGMA query_only=1"); !query_only) {
    return std::unexpected(query_only.error());
  }
  return Lease(*this, std::move(*db));
}

void ReaderPool::put(Connection db) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(db));
}

Bm25Index::Bm25Index(std::unique_ptr<State> state) : state_(std::move(state)) {}
Bm25Index::Bm25Index(Bm25Index&&) noexcept = default;
Bm25Index& Bm25Index::operator=(Bm25Index&&) noexcept = default;
Bm25Index::~Bm25Index() = default;

bool Bm25Index::has_writer() const {
  return state_ && state_->writer;
}

Writer* Bm25Index::writer() const {
  return state_ ? state_->writer.get() : nullptr;
}

// Runs `op` with exclusive use of the writer. An exception escaping `op` marks the writer
// lock broken for the rest of this instance's life.
template <class Op>
static Result<void> with_writer(Writer* writer, std::string_view failure_prefix, Op&& op) {
  if (!writer) return fail(Error::index(kReadOnlyMessage));
  Writer& w = *writer;
  std::lock_guard lock(w.mutex);
  if (w.poisoned) return fail(Error::index("BM25 writer lock is poisoned"));
  try {
    return op(w);
  } catch (const std::exception& e) {
    w.poisoned = true;
    return fail(Error::index(fmt::format("{}{}", failure_prefix, e.what())));
  }
}

Result<void> Bm25Index::upsert(const Bm25Doc& doc) {
  return with_writer(writer(), "could not write BM25 documents: ", [&](Writer& w) -> Result<void> {
    std::string content = text::segment_words(doc.content);
    std::string title = text::segment_words(doc.title);
    std::string heading = text::segment_words(doc.heading);
    sqlite3* db = w.db.get();
    if (!w.in_transaction) {
      if (auto begin = exec(db, "BEGIN IMMEDIATE"); !begin)
        return fail(update_error(begin.error()));
      w.in_transaction = true;
    }
    if (auto savepoint = exec(db, "SAVEPOINT upsert"); !savepoint) {
      return fail(update_error(savepoint.error()));
    }
    auto replaced = replace_document(w, doc, content, title, heading);
    if (!replaced) {
      (void)exec(db, "ROLLBACK TO upsert");
      (void)exec(db, "RELEASE upsert");
      return fail(update_error(replaced.error()));
    }
    if (auto released = exec(db, "RELEASE upsert"); !released) {
      return fail(update_error(released.error()));
    }
    return {};
  });
}

Result<void> Bm25Index::commit() {
  return with_writer(writer(), "BM25 commit failed: ", [&](Writer& w) -> Result<void> {
    if (!w.in_transaction) return {};
    auto committed = exec(w.db.get(), "COMMIT");
    w.in_transaction = !sqlite3_get_autocommit(w.db.get());
    if (!committed)
      return fail(Error::index(fmt::format("BM25 commit failed: {}", committed.error())));
    // Searches read through their own connections, which see the commit from now on.
    return {};
  });
}

Result<void> Bm25Index::close() && {
  std::unique_ptr<State> state = std::move(state_);
  if (!state || !state->writer) return {};
  Writer& w = *state->writer;
  std::lock_guard lock(w.mutex);
  if (w.poisoned) return {};  // dropped with the state, without waiting
  for (auto* stmt : {&w.find_doc, &w.delete_terms, &w.delete_doc, &w.insert_doc, &w.insert_terms}) {
    stmt->reset();
  }
  if (w.in_transaction) (void)exec(w.db.get(), "ROLLBACK");
  sqlite3* db = w.db.release();
  if (sqlite3_close(db) != SQLITE_OK) {
    std::string cause = error_text(db);
    sqlite3_close_v2(db);
    return fail(Error::index(fmt::format("could not wait for the BM25 merge thread: {}", cause)));
  }
  return {};
}

uint64_t Bm25Index::live_docs() const {
  if (!state_) return 0;
  auto reader = state_->readers.take();
  if (!reader) return 0;
  auto stmt = prepare(reader->get(), "SELECT count(*) FROM chunk_docs");
  if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(sqlite3_column_int64(stmt->get(), 0));
}

}  // namespace quillmere::storage::text_index
