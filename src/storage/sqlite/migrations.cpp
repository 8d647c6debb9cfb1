/*
 * Creates and upgrades the database schema from a numbered list of SQL scripts, and records each
 * applied one in a bookkeeping table with a checksum of its text. `run_migrations` first compares
 * the recorded entries with the program's list and stops at any mismatch, then applies the missing
 * scripts in list order. Each script commits together with its record, so a failure keeps the
 * earlier ones and the next run resumes there. The script texts are therefore frozen: changing
 * even a space makes databases that already applied the script fail the check.
 */
#include "storage/sqlite/migrations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "domain/hash/hash.hpp"
#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/field_reader.hpp"
#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

// The starting schema, not the current one: `tags`, `embedding` and `excluded_reason` arrive in
// later scripts. `UNIQUE (doc_id, chunk_index)` here also counts archived chunks, so an archived
// chunk would block a new one at its position; the second migration lifts that.
constexpr std::string_view kInit = R"sql(
CREATE TABLE documents (
  doc_id TEXT PRIMARY KEY,
  source_path TEXT NOT NULL UNIQUE,
  source_uri TEXT,
  source_title TEXT NOT NULL,
  source_type TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  file_mtime_ms INTEGER NOT NULL,
  knowledge_stage TEXT NOT NULL,
  importance INTEGER NOT NULL DEFAULT 3,
  expire_at TEXT NULL,
  lifecycle TEXT NOT NULL DEFAULT 'active',
  embedding_model TEXT NOT NULL,
  index_version TEXT NOT NULL,
  indexed_at TEXT NULL,
  deleted_at TEXT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX idx_documents_lifecycle ON documents(lifecycle);
CREATE INDEX idx_documents_stage ON documents(knowledge_stage);

CREATE TABLE chunks (
  chunk_id TEXT PRIMARY KEY,
  doc_id TEXT NOT NULL,
  chunk_index INTEGER NOT NULL,
  heading_path TEXT,
  chunk_text TEXT NOT NULL,
  token_count INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  start_char INTEGER,
  end_char INTEGER,
  index_status TEXT NOT NULL DEFAULT 'pending',
  index_error TEXT NULL,
  lifecycle TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (doc_id) REFERENCES documents(doc_id),
  UNIQUE (doc_id, chunk_index)
);
CREATE INDEX idx_chunks_doc_id ON chunks(doc_id);
CREATE INDEX idx_chunks_status ON chunks(index_status);
CREATE INDEX idx_chunks_lifecycle ON chunks(lifecycle);

CREATE TABLE ingest_runs (
  run_id TEXT PRIMARY KEY,
  trigger_type TEXT NOT NULL,
  started_at TEXT NOT NULL,
  finished_at TEXT NULL,
  status TEXT NOT NULL,
  files_scanned INTEGER DEFAULT 0,
  documents_added INTEGER DEFAULT 0,
  documents_updated INTEGER DEFAULT 0,
  documents_deleted INTEGER DEFAULT 0,
  chunks_added INTEGER DEFAULT 0,
  chunks_removed INTEGER DEFAULT 0,
  error_count INTEGER DEFAULT 0,
  error_json TEXT
);

CREATE TABLE sessions (
  session_id TEXT PRIMARY KEY,
  title TEXT,
  collection_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE messages (
  message_id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  retrieval_status TEXT NULL,
  sources_json TEXT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (session_id) REFERENCES sessions(session_id)
);
CREATE INDEX idx_messages_session ON messages(session_id);
)sql";

// SQLite cannot drop a table constraint in place, so the table is rebuilt: create, copy, drop,
// rename. The indexes vanish with the old table and their names are free only after the drop,
// hence their creation at the end. The partial unique index restricts active rows alone: a
// document may have several archived chunks at position 0 but one active chunk there.
constexpr std::string_view kChunksActiveUnique = R"sql(
CREATE TABLE chunks_v2 (
  chunk_id TEXT PRIMARY KEY,
  doc_id TEXT NOT NULL,
  chunk_index INTEGER NOT NULL,
  heading_path TEXT,
  chunk_text TEXT NOT NULL,
  token_count INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  start_char INTEGER,
  end_char INTEGER,
  index_status TEXT NOT NULL DEFAULT 'pending',
  index_error TEXT NULL,
  lifecycle TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (doc_id) REFERENCES documents(doc_id)
);
INSERT INTO chunks_v2 (chunk_id, doc_id, chunk_index, heading_path, chunk_text, token_count,
                       content_hash, start_char, end_char, index_status, index_error,
                       lifecycle, created_at, updated_at)
SELECT chunk_id, doc_id, chunk_index, heading_path, chunk_text, token_count,
       content_hash, start_char, end_char, index_status, index_error,
       lifecycle, created_at, updated_at
FROM chunks;
DROP TABLE chunks;
ALTER TABLE chunks_v2 RENAME TO chunks;
CREATE INDEX idx_chunks_doc_id ON chunks(doc_id);
CREATE INDEX idx_chunks_status ON chunks(index_status);
CREATE INDEX idx_chunks_lifecycle ON chunks(lifecycle);
CREATE UNIQUE INDEX idx_chunks_active_pos ON chunks(doc_id, chunk_index) WHERE lifecycle = 'active';
)sql";

// SQLite accepts a new NOT NULL column only with a non-null default; `'[]'` gives existing
// documents an empty JSON list.
constexpr std::string_view kDocumentTags = R"sql(
ALTER TABLE documents ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';
)sql";

// The column is nullable, so existing chunks hold NULL until `set_chunk_embeddings` writes their
// vector.
constexpr std::string_view kChunkEmbeddings = R"sql(
ALTER TABLE chunks ADD COLUMN embedding BLOB;
)sql";

// NULL means not excluded, which is what the indexing queries test, so documents already stored
// remain included.
constexpr std::string_view kDocumentExclusion = R"sql(
ALTER TABLE documents ADD COLUMN excluded_reason TEXT;
CREATE INDEX IF NOT EXISTS idx_documents_excluded ON documents(excluded_reason);
)sql";

// Add new entries at the end with the next version number. Scripts run in array order, and later
// ones rely on the tables that earlier ones leave behind.
constexpr std::array kMigrations = {
    Migration{1, "init", kInit},
    Migration{2, "chunks active unique", kChunksActiveUnique},
    Migration{3, "document tags", kDocumentTags},
    Migration{4, "chunk embeddings", kChunkEmbeddings},
    Migration{5, "document exclusion", kDocumentExclusion},
};

// One row of the bookkeeping table, reduced to the columns that `mismatch` compares.
struct AppliedMigration {
  std::int64_t version;
  bool success;
  std::string checksum;
};

// Only the SQL text is hashed, comments and whitespace included. The description can be reworded
// without upsetting existing databases.
std::string checksum_of(const Migration& migration) {
  return domain::hash::hex32(domain::hash::sha256(migration.sql));
}

// SQLite has no boolean type: `success` is stored as an integer, and any non-zero value reads as
// true.
Result<AppliedMigration> read_applied(const Row& row) {
  FieldReader f(row);
  AppliedMigration applied{
      .version = f.int64("version"),
      .success = f.int64("success") != 0,
      .checksum = f.text("checksum"),
  };
  return f.finish(std::move(applied));
}

// The pointer refers into the caller's list and is valid only as long as that list is; null means
// the version is unknown to the program.
const Migration* find_known(std::span<const Migration> known, std::int64_t version) {
  auto it = std::ranges::find(known, version, &Migration::version);
  return it == known.end() ? nullptr : &*it;
}

// Why a recorded migration does not match the program's, if it does not.
std::optional<std::string> mismatch(std::span<const Migration> known,
                                    const AppliedMigration& applied) {
  if (!applied.success) {
    return fmt::format(
        "migration {} is recorded as not applied successfully; restore the database from a "
        "backup, or delete it and run an ingest to rebuild it",
        applied.version);
  }
  // If the program knows versions 1 to 5 and the database records 6, the lookup finds nothing and
  // the database is refused, since its schema may no longer suit these queries.
  const Migration* migration = find_known(known, applied.version);
  if (!migration) {
    return fmt::format(
        "the database records migration {}, which this program does not contain; it was "
        "written by a newer version, so update the program",
        applied.version);
  }
  // The checksum is computed from the program's present text and compared with the one stored when
  // the script ran.
  if (checksum_of(*migration) != applied.checksum) {
    return fmt::format(
        "migration {} ({}) was applied to this database from a different text than this "
        "program's (checksum mismatch)",
        applied.version, migration->description);
  }
  return std::nullopt;
}

// The table name is formatted into the text because SQL parameters can stand only for values, not
// for names.
Result<std::vector<AppliedMigration>> applied_migrations(Connection& connection) {
  return fetch_all(
      connection,
      fmt::format("SELECT version, success, checksum FROM {} ORDER BY version", kMigrationTable),
      read_applied);
}

// Applies one migration with its bookkeeping row in one transaction. Another process
// may have applied it since the list was read; then it is only checked.
Result<void> apply(Connection& connection, std::span<const Migration> known,
                   const Migration& migration) {
  // Schema changes are transactional in SQLite, so the script and its record appear together or
  // not at all. Without that, a crash between them would leave tables with no record, and the next
  // run would fail on creating them again.
  return in_transaction(connection, [&](Connection& c) -> Result<void> {
    auto recorded = fetch_optional(
        c,
        fmt::format("SELECT version, success, checksum FROM {} WHERE version = ?", kMigrationTable),
        read_applied, migration.version);
    if (!recorded) return fail(recorded.error());
    // A script already recorded must not run twice, since most of its statements would fail on
    // existing tables or columns. Its record still has to match, as the other process may be a
    // different build.
    if (*recorded) {
      if (auto why = mismatch(known, **recorded)) return fail(Error::migrate(*why));
      return {};
    }
    // A steady clock keeps the duration right if the system time is changed meanwhile. The result
    // is cut to whole milliseconds, so a 0.7 ms script is recorded as 0.
    auto started = std::chrono::steady_clock::now();
    // A script must not contain its own BEGIN or COMMIT: the transaction around it is already open
    // and has to last until the record is written.
    if (auto done = c.execute_script(migration.sql); !done) return fail(done.error());
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    auto booked =
        execute(c,
                fmt::format("INSERT INTO {} (version, description, installed_on, success, "
                            "checksum, execution_time_ms) VALUES (?, ?, ?, 1, ?, ?)",
                            kMigrationTable),
                migration.version, migration.description, now_rfc3339(), checksum_of(migration),
                elapsed.count());
    if (!booked) return fail(booked.error());
    return {};
  });
}

// Errors already of the migration kind pass unchanged, so a mismatch found inside `apply` keeps
// its own message without a prefix. Others are converted, with the context put in front.
Error as_migrate(const Error& error, std::string_view context) {
  if (error.kind() == ErrorKind::Migrate) return error;
  return Error::migrate(fmt::format("{}: {}", context, error.message()));
}

}  // namespace

// The span views a constant array with static storage, so callers may keep it.
std::span<const Migration> migrations() {
  return kMigrations;
}

Result<void> run_migrations(const DbPool& pool, std::span<const Migration> known) {
  auto connection = pool.acquire();
  if (!connection) return fail(as_migrate(connection.error(), "no database connection"));
  // The first dereference opens the result, the second the pooled handle. The handle stays in this
  // scope, so the whole run uses one connection.
  Connection& c = **connection;
  auto created = c.execute_script(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
      "installed_on TEXT NOT NULL, success INTEGER NOT NULL, checksum TEXT NOT NULL, "
      "execution_time_ms INTEGER NOT NULL)",
      kMigrationTable));
  if (!created) return fail(as_migrate(created.error(), "could not create the migration table"));
  auto applied = applied_migrations(c);
  if (!applied) return fail(as_migrate(applied.error(), "could not read the applied migrations"));
  // The recorded entries are checked before any script runs, so a database that does not match is
  // refused with its schema unchanged.
  for (const auto& record : *applied) {
    if (auto why = mismatch(known, record)) return fail(Error::migrate(*why));
  }
  // With versions 1 to 3 recorded out of 5, this applies 4 and then 5. A gap is filled as well: a
  // listed version without a record runs even if a higher one is recorded.
  for (const auto& migration : known) {
    // `applied` is not read again during the loop; `apply` looks once more inside its transaction,
    // which covers a script that another process has applied since.
    bool done = std::ranges::any_of(
        *applied, [&](const AppliedMigration& a) { return a.version == migration.version; });
    if (done) continue;
    if (auto result = apply(c, known, migration); !result) {
      return fail(
          as_migrate(result.error(), fmt::format("while applying migration {} ({})",
                                                 migration.version, migration.description)));
    }
  }
  return {};
}

Result<void> migrate(const DbPool& pool) {
  return run_migrations(pool, migrations());
}

}  // namespace quillmere::storage::sqlite
