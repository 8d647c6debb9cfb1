// Opening an index folder: schema, writer (with its lock retries) and reader.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/index_state.hpp"

namespace quillmere::storage::text_index {
namespace {

namespace fs = std::filesystem;

// Identifies the schema and the text rules of an index; an index written under another
// one is not opened.
constexpr const char* kSchemaSignature =
    "chunk_id exact key; content, title, heading: segmented words, alphanumeric terms of at "
    "most 39 bytes, lower-cased; version 1";

constexpr int kWriterAttempts = 20;
constexpr auto kWriterRetryDelay = std::chrono::milliseconds(100);
// Memory the writer's connection may use for pages between commits.
constexpr long long kWriterBudgetBytes = 64'000'000;

SqlResult<long long> single_integer(sqlite3* db, const char* sql) {
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(error_text(db));
  return sqlite3_column_int64(stmt->get(), 0);
}

SqlResult<void> create_schema(sqlite3* db) {
  if (auto wal = exec(db, "PRAGMA journal_mode=WAL"); !wal) return wal;
  if (auto begin = exec(db, "BEGIN IMMEDIATE"); !begin) return begin;
  auto tables = single_integer(db, "SELECT count(*) FROM sqlite_schema");
  SqlResult<void> created;
  if (!tables) {
    created = std::unexpected(tables.error());
  } else if (*tables == 0) {  // nobody created it while we waited for the write lock
    created = exec(db,
                   "CREATE TABLE index_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                   "CREATE TABLE chunk_docs(id INTEGER PRIMARY KEY, chunk_id TEXT NOT NULL "
                   "UNIQUE);"
                   "CREATE VIRTUAL TABLE chunk_terms USING fts5(content, title, heading, "
                   "tokenize='quillmere');"
                   "CREATE VIRTUAL TABLE chunk_term_stats USING fts5vocab(chunk_terms, 'col');");
    if (created) {
      auto stmt = prepare(db, "INSERT INTO index_meta(key, value) VALUES('schema', ?1)");
      if (!stmt) return std::unexpected(stmt.error());
      bind_text(stmt->get(), 1, kSchemaSignature);
      created = run(db, stmt->get());
    }
  }
  if (!created) {
    (void)exec(db, "ROLLBACK");
    return created;
  }
  return exec(db, "COMMIT");
}

// Creates the schema in an empty file; refuses a file that holds anything else.
SqlResult<void> ensure_schema(sqlite3* db) {
  auto tables = single_integer(db, "SELECT count(*) FROM sqlite_schema");
  if (!tables) return std::unexpected(tables.error());
  if (*tables == 0) {
    if (auto created = create_schema(db); !created) return created;
  }
  auto stmt = prepare(db, "SELECT value FROM index_meta WHERE key = 'schema'");
  std::string found;
  if (stmt && sqlite3_step(stmt->get()) == SQLITE_ROW) {
    found = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
  }
  if (found != kSchemaSignature) {
    return std::unexpected(std::string(
        "an index exists in this folder whose schema does not match this version's; move the "
        "folder away or run a reindex"));
  }
  return {};
}

SqlResult<void> prepare_writer_statements(Writer& w) {
  struct Entry {
    Statement& slot;
    const char* sql;
  };
  Entry entries[] = {
      {w.find_doc, "SELECT id FROM chunk_docs WHERE chunk_id = ?1"},
      {w.delete_terms, "DELETE FROM chunk_terms WHERE rowid = ?1"},
      {w.delete_doc, "DELETE FROM chunk_docs WHERE id = ?1"},
      {w.insert_doc, "INSERT INTO chunk_docs(chunk_id) VALUES(?1)"},
      {w.insert_terms,
       "INSERT INTO chunk_terms(rowid, content, title, heading) VALUES(?1, ?2, ?3, ?4)"},
  };
  for (auto& [slot, sql] : entries) {
    auto stmt = prepare(w.db.get(), sql);
    if (!stmt) return std::unexpected(stmt.error());
    slot = std::move(*stmt);
  }
  return {};
}

SqlResult<std::unique_ptr<Writer>> open_writer(const fs::path& db_file, FolderLock lock) {
  auto db = open_index_connection(db_file, SQLITE_OPEN_READWRITE);
  if (!db) return std::unexpected(db.error());
  auto pragmas =
      fmt::format("PRAGMA synchronous=FULL; PRAGMA cache_size=-{}", kWriterBudgetBytes / 1024);
  if (auto set = exec(db->get(), pragmas.c_str()); !set) return std::unexpected(set.error());
  auto writer = std::make_unique<Writer>(std::move(lock), std::move(*db));
  if (auto prepared = prepare_writer_statements(*writer); !prepared) {
    return std::unexpected(prepared.error());
  }
  return writer;
}

Error writer_error(const std::string& last_failure) {
  return Error::index(fmt::format(
      "could not create the BM25 index writer: the index folder's lock was still held after 2 "
      "seconds (is another process writing to this index?): {}",
      last_failure));
}

// Tries the folder's lock kWriterAttempts times; only a lock that cannot be taken is retried.
Result<std::unique_ptr<Writer>> acquire_writer(const fs::path& folder, const fs::path& db_file) {
  std::string last_failure;
  for (int attempt = 0; attempt < kWriterAttempts; ++attempt) {
    auto lock = FolderLock::try_acquire(folder / kLockFileName);
    if (lock) {
      auto writer = open_writer(db_file, std::move(*lock));
      if (!writer) return fail(writer_error(writer.error()));
      return std::move(*writer);
    }
    last_failure = lock.error();
    std::this_thread::sleep_for(kWriterRetryDelay);
  }
  return fail(writer_error(last_failure));
}

}  // namespace

SqlResult<Connection> open_index_connection(const fs::path& file, int flags) {
  auto db = open_connection(file, flags);
  if (!db) return db;
  if (auto registered = register_extensions(db->get()); !registered) {
    return std::unexpected(registered.error());
  }
  return db;
}

Result<Bm25Index> Bm25Index::open_or_create(const fs::path& folder, bool writable) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::io(folder, ec));
  const fs::path db_file = folder / kIndexFileName;

  auto db = open_index_connection(db_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) {
    return fail(Error::index(fmt::format("could not open the BM25 index folder {}: {}",
                                         display_path(folder), db.error())));
  }
  if (auto schema = ensure_schema(db->get()); !schema) {
    return fail(Error::index(fmt::format("could not open or create the BM25 index in {}: {}",
                                         display_path(folder), schema.error())));
  }

  auto state = std::make_unique<State>(folder, db_file);
  if (writable) {
    auto writer = acquire_writer(folder, db_file);
    if (!writer) return fail(writer.error());
    state->writer = std::move(*writer);
  }
  if (auto query_only = exec(db->get(), "PRAGMA query_only=1"); !query_only) {
    return fail(Error::index(
        fmt::format("could not create the BM25 index reader: {}", query_only.error())));
  }
  state->readers.put(std::move(*db));
  return Bm25Index(std::move(state));
}

}  // namespace quillmere::storage::text_index
