// Opening an index folder: schema, writer (with its lock retries) and reader.
#include <chrono>

#include <fmt/format.h>

#include "storage/sqlite/query.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/index_state.hpp"
#include "text/segment.hpp"

namespace quillmere::storage::text_index {
namespace {

namespace fs = std::filesystem;

// Identifies the schema of an index; an index written under another one is not opened.
constexpr const char* kSchemaSignature =
    "chunk_id exact key; content, title, heading: segmented words, alphanumeric terms of at "
    "most 39 bytes, lower-cased; version 1";

// The term tables: FTS5 keeps the segmented texts, and a row can only be taken out again
// with the rules that added it, so new rules need new tables.
constexpr const char* kCreateTermTables =
    "CREATE VIRTUAL TABLE chunk_terms USING fts5(content, title, heading, tokenize='quillmere');"
    "CREATE VIRTUAL TABLE chunk_term_stats USING fts5vocab(chunk_terms, 'col');";

// Given to every connection that open_index_connection opens; waiting for the folder's lock is
// governed separately by LockRetry.
constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);
// Memory the writer's connection may use for pages between commits.
constexpr long long kWriterBudgetBytes = 64'000'000;

// sqlite_schema lists tables, indexes and the like, so 0 means that nothing was ever created in
// the file.
constexpr const char* kCountTables = "SELECT count(*) FROM sqlite_schema";

constexpr const char* kWriterLockHeld =
    "could not create the BM25 index writer: the index folder's lock was still held after {} "
    "(is another process writing to this index?)";
constexpr const char* kWriterFailure = "could not create the BM25 index writer";

// The key is the primary key of index_meta, so OR REPLACE lets the same statement serve a new
// index and one whose term tables were replaced.
Result<void> record_current_text_rules(Connection& db) {
  auto recorded =
      sqlite::execute(db, "INSERT OR REPLACE INTO index_meta(key, value) VALUES('text_rules', ?1)",
                      std::string_view(current_text_rules()));
  if (!recorded) return fail(recorded.error());
  return {};
}

Result<void> create_schema(Connection& db) {
  if (auto wal = db.execute_script("PRAGMA journal_mode=WAL"); !wal) return wal;
  return sqlite::in_transaction(db, [](Connection& db) -> Result<void> {
    auto tables = sqlite::fetch_count(db, kCountTables);
    if (!tables) return fail(tables.error());
    if (*tables != 0) return {};  // somebody created it while we waited for the write lock
    if (auto created = db.execute_script(
            "CREATE TABLE index_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE chunk_docs(id INTEGER PRIMARY KEY, chunk_id TEXT NOT NULL UNIQUE);");
        !created) {
      return created;
    }
    if (auto created = db.execute_script(kCreateTermTables); !created) return created;
    auto signed_by = sqlite::execute(db, "INSERT INTO index_meta(key, value) VALUES('schema', ?1)",
                                     std::string_view(kSchemaSignature));
    if (!signed_by) return fail(signed_by.error());
    return record_current_text_rules(db);
  });
}

// The value the file records under `key`; none when it records none or cannot be read.
std::optional<std::string> recorded_meta(Connection& db, std::string_view key) {
  // A failed query, a missing row and a NULL value all come out as none, so callers cannot tell
  // them apart and must treat none as a mismatch.
  auto found = sqlite::fetch_optional(
      db, "SELECT value FROM index_meta WHERE key = ?1",
      [](const sqlite::Row& row) -> Result<std::optional<std::string>> {
        return row.text_if_present("value");
      },
      key);
  if (!found || !*found) return std::nullopt;
  return **found;
}

std::optional<std::string> recorded_signature(Connection& db) {
  return recorded_meta(db, "schema");
}

// Creates the schema in an empty file; refuses a file that holds anything else.
Result<void> ensure_schema(Connection& db) {
  auto tables = sqlite::fetch_count(db, kCountTables);
  if (!tables) return fail(tables.error());
  if (*tables == 0) {
    if (auto created = create_schema(db); !created) return created;
  }
  // Checked after creation too: if another process filled the file first, create_schema returns
  // without touching it, and its signature may differ. A signature that is missing or unreadable
  // compares unequal and is refused as well.
  if (recorded_signature(db) != kSchemaSignature) {
    return fail(Error::index(
        "an index exists in this folder whose schema does not match this version's; move the "
        "folder away or run a reindex"));
  }
  return {};
}

// Needs the tables to exist, since SQLite resolves table names when it prepares a statement. All
// five results are checked before any is unwrapped, and the first failure in the order of the list
// is the one reported.
Result<WriterStatements> prepare_writer_statements(Connection& db) {
  auto find_doc = db.prepare("SELECT id FROM chunk_docs WHERE chunk_id = ?1");
  auto delete_terms = db.prepare("DELETE FROM chunk_terms WHERE rowid = ?1");
  auto delete_doc = db.prepare("DELETE FROM chunk_docs WHERE id = ?1");
  // RETURNING hands back the id SQLite assigned, without a second query.
  auto insert_doc = db.prepare("INSERT INTO chunk_docs(chunk_id) VALUES(?1) RETURNING id");
  auto insert_terms =
      db.prepare("INSERT INTO chunk_terms(rowid, content, title, heading) VALUES(?1, ?2, ?3, ?4)");
  for (auto* stmt : {&find_doc, &delete_terms, &delete_doc, &insert_doc, &insert_terms}) {
    if (!*stmt) return fail(stmt->error());
  }
  return WriterStatements{std::move(*find_doc), std::move(*delete_terms), std::move(*delete_doc),
                          std::move(*insert_doc), std::move(*insert_terms)};
}

// The caller must already hold the folder's lock. It is passed by value and moves into the Writer
// only once the connection and statements are ready, so an earlier failure destroys it on return.
Result<std::unique_ptr<Writer>> open_writer(const fs::path& db_file, files::FolderLock lock) {
  auto db = open_index_connection(db_file, sqlite::OpenMode::ReadWrite);
  if (!db) return fail(db.error());
  // A negative cache_size counts KiB rather than pages: 64,000,000 / 1024 gives -62500. In WAL
  // mode, synchronous=FULL syncs the log at each commit, so a committed change survives a power
  // loss.
  auto pragmas =
      fmt::format("PRAGMA synchronous=FULL; PRAGMA cache_size=-{}", kWriterBudgetBytes / 1024);
  if (auto set = db->execute_script(pragmas); !set) return fail(set.error());
  auto statements = prepare_writer_statements(*db);
  if (!statements) return fail(statements.error());
  auto writer = std::make_unique<Writer>(std::move(lock), std::move(*db));
  {
    // No other thread can reach the new writer yet; the inner block releases the mutex before the
    // writer is handed out.
    async::MutexLock guard(writer->mutex);
    writer->statements = std::move(*statements);
    writer->rules_current = written_with_current_rules(writer->db);
  }
  return writer;
}

// Retries the folder's lock while another writer holds it. The error names the held lock
// only when another writer kept it to the end.
Result<std::unique_ptr<Writer>> acquire_writer(const fs::path& folder, const fs::path& db_file,
                                               files::LockRetry retry) {
  auto lock = files::acquire_with_retries(folder / kLockFileName, retry);
  if (!lock) {
    // Only a lock still held by another writer is marked busy, so callers can tell it from other
    // lock failures, which get the general message.
    if (lock.error().busy) {
      return fail(sqlite::index_error(fmt::format(kWriterLockHeld, retry.patience_text()),
                                      lock.error().reason)
                      .as_busy());
    }
    return fail(sqlite::index_error(kWriterFailure, lock.error().reason));
  }
  auto writer = open_writer(db_file, std::move(*lock));
  if (!writer) return fail(sqlite::index_error(kWriterFailure, writer.error()));
  return std::move(*writer);
}

}  // namespace

// Built once, on first use, and kept until the program ends, so views of it stay valid. Raising
// the segmentation version changes the text, and with it the answer of written_with_current_rules
// for older indexes.
const std::string& current_text_rules() {
  static const std::string rules = fmt::format(
      "segmentation {}; terms: runs of letters, digits and combining marks of at most 39 bytes, "
      "lower-cased; and the character bigrams of Han and kana runs, colocated",
      text::kSegmentationVersion);
  return rules;
}

// An index with no recorded rules counts as outdated, since none never equals a string.
bool written_with_current_rules(Connection& db) {
  return recorded_meta(db, "text_rules") == current_text_rules();
}

// Opens no transaction itself, so the caller must hold one for the steps to take effect together.
// chunk_docs is emptied with the terms because its ids would otherwise name rows that are gone;
// the schema signature stays as it is.
Result<void> replace_term_tables(Connection& db) {
  if (auto dropped = db.execute_script(
          "DROP TABLE chunk_term_stats; DROP TABLE chunk_terms; DELETE FROM chunk_docs;");
      !dropped) {
    return dropped;
  }
  if (auto created = db.execute_script(kCreateTermTables); !created) return created;
  return record_current_text_rules(db);
}

Result<Connection> open_index_connection(const fs::path& file, sqlite::OpenMode mode) {
  auto db = Connection::open(file, mode, kBusyTimeout);
  if (!db) return db;
  // FTS5 tokenizers and functions belong to a single connection, and 'quillmere' is not built into
  // SQLite, so each connection is set up here before anything uses chunk_terms.
  if (auto registered = register_extensions(*db); !registered) return fail(registered.error());
  return db;
}

Result<Bm25Index> Bm25Index::open_or_create(const fs::path& folder, bool writable,
                                            files::LockRetry writer_retry) {
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::io(folder, ec));
  const fs::path db_file = folder / kIndexFileName;

  // Opened for writing even when `writable` is false, since the schema may still have to be
  // created. This connection later becomes the first reader; the writer opens its own.
  auto db = open_index_connection(db_file, sqlite::OpenMode::ReadWriteCreate);
  if (!db) {
    return fail(sqlite::index_error(
        fmt::format("could not open the BM25 index folder {}", display_path(folder)), db.error()));
  }
  if (auto schema = ensure_schema(*db); !schema) {
    return fail(sqlite::index_error(
        fmt::format("could not open or create the BM25 index in {}", display_path(folder)),
        schema.error()));
  }

  auto state = std::make_unique<State>(folder, db_file);
  // Comes after ensure_schema because the writer prepares its statements against the tables. A
  // failure here, a busy lock included, fails the whole open rather than falling back to an index
  // without a writer.
  if (writable) {
    auto writer = acquire_writer(folder, db_file, writer_retry);
    if (!writer) return fail(writer.error());
    state->writer = std::move(*writer);
  }
  // Set only now, since ensure_schema may have had to write through this connection; from here on
  // SQLite refuses changes made through it.
  if (auto query_only = db->execute_script("PRAGMA query_only=1"); !query_only) {
    return fail(sqlite::index_error("could not create the BM25 index reader", query_only.error()));
  }
  state->readers.put(std::move(*db));
  return Bm25Index(std::move(state));
}

}  // namespace quillmere::storage::text_index
