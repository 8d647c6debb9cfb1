// Upgrades from every earlier schema version, and the runner's refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

// Checks that opening a database brings it to the current schema with its rows intact, and that
// the runner refuses a migration history that does not match the program. An upgrade case builds
// an older file from the first migrations of the list, adds rows, and reopens it with connect,
// which applies the rest. The runner tests alter the recorded history, append a failing migration,
// or open one new file from several threads. The seed rows name only columns that exist from
// version 1 on, so the same SQL fits every starting version.
constexpr std::string_view kOldDocument =
    "INSERT INTO documents (doc_id, source_path, source_uri, source_title, source_type, "
    "content_hash, file_size, file_mtime_ms, knowledge_stage, importance, expire_at, lifecycle, "
    "embedding_model, index_version, created_at, updated_at) VALUES ('d_old', 'old.md', NULL, "
    "'Old', 'note', 'h', 1, 2, 'raw', 3, NULL, 'active', 'm', '4', '2025-01-01T00:00:00.000Z', "
    "'2025-01-01T00:00:00.000Z');";
// A format template: {0} fills the id, position, text and hash, so 0 to 2 give three distinct
// chunks. The document row must be inserted first.
constexpr std::string_view kOldChunk =
    "INSERT INTO chunks (chunk_id, doc_id, chunk_index, heading_path, chunk_text, token_count, "
    "content_hash, start_char, end_char, index_status, index_error, lifecycle, created_at, "
    "updated_at) VALUES ('c_old{0}', 'd_old', {0}, NULL, 'old text {0}', 3, 'h{0}', 0, 10, "
    "'indexed', NULL, 'active', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');";

// The parameter is the schema version the old database stops at.
class UpgradeTest : public ::testing::TestWithParam<int> {};

TEST_P(UpgradeTest, ADatabaseAtEachEarlierVersionUpgradesKeepingItsRows) {
  const int version = GetParam();
  testing::TempDir dir;
  auto path = dir / "rag.sqlite";
  {
    auto old = unmigrated_pool(path);
    // Version 2, for example, applies migrations 1 and 2 and leaves 3 to 5 for connect.
    ok(run_migrations(old, migrations().first(static_cast<size_t>(version))));
    exec(old, kOldDocument);
    for (int i = 0; i < 3; ++i) exec(old, fmt::format(kOldChunk, i));
  }
  auto pool = ok(connect(path));
  // The total is five from any starting point, because migrations already recorded are not
  // recorded again.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM _schema_migrations"), 5);

  auto doc = ok(get_document_by_path(pool, "old.md"));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->tags.empty());
  // Reads the raw column, since the stored value must be an empty JSON array and not NULL.
  EXPECT_EQ(text_of(pool, "SELECT tags AS value FROM documents"), "[]");
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM documents WHERE excluded_reason IS NULL"), 1);
  auto chunks = ok(document_chunks(pool, "d_old"));
  ASSERT_EQ(chunks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].chunk.chunk_id, fmt::format("c_old{}", i));
    EXPECT_EQ(chunks[i].chunk.chunk_text, fmt::format("old text {}", i));
    EXPECT_EQ(chunks[i].chunk.index_status, domain::IndexStatus::Indexed);
    // The seed rows carry no vector, so embedding stays empty although the status is still
    // indexed.
    EXPECT_FALSE(chunks[i].embedding);
  }
  // The schema after the upgrade: one active chunk per position, any number archived.
  exec(pool, "UPDATE chunks SET lifecycle = 'archived' WHERE chunk_id = 'c_old0'");
  // Archiving c_old0 has freed position 0, so this insert succeeds. It then occupies the position
  // itself, which makes the next one clash.
  ok(insert_chunks(pool, std::vector{ChunkInsert{.chunk_id = "c_new0",
                                                 .doc_id = "d_old",
                                                 .chunk_index = 0,
                                                 .chunk_text = "new",
                                                 .content_hash = "n"}}));
  auto clash = insert_chunks(pool, std::vector{ChunkInsert{.chunk_id = "c_clash",
                                                           .doc_id = "d_old",
                                                           .chunk_index = 0,
                                                           .chunk_text = "clash",
                                                           .content_hash = "x"}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "UNIQUE constraint failed: chunks.doc_id, chunks.chunk_index");
}

// Version 5 is the newest, so these are all the versions that still have something to upgrade. A
// new migration needs another value here and higher counts in the checks that expect 5.
INSTANTIATE_TEST_SUITE_P(FromVersion, UpgradeTest, ::testing::Values(1, 2, 3, 4));

class RunnerTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "rag.sqlite"; }
  testing::TempDir dir_;
};

TEST_F(RunnerTest, RefusesUnknownOrChangedMigrations) {
  { ok(connect(path())); }
  struct Case {
    std::string tamper;
    std::string message;
  };
  // Each statement spoils one recorded fact: a version above the program's newest, a checksum, and
  // the success flag.
  const Case cases[] = {
      {"INSERT INTO _schema_migrations VALUES (6, 'future', 'x', 1, 'abc', 0)",
       "Migration failed: the database records migration 6, which this program does not "
       "contain; it was written by a newer version, so update the program"},
      {"UPDATE _schema_migrations SET checksum = 'changed' WHERE version = 3",
       "Migration failed: migration 3 (document tags) was applied to this database from a "
       "different text than this program's (checksum mismatch)"},
      {"UPDATE _schema_migrations SET success = 0 WHERE version = 5",
       "Migration failed: migration 5 is recorded as not applied successfully; restore the "
       "database from a backup, or delete it and run an ingest to rebuild it"},
  };
  for (const auto& c : cases) {
    testing::TempDir copy;
    // Working on a copy keeps one case's tampering out of the next. Only the main file is copied,
    // so the pool that created it has to be closed first.
    std::filesystem::copy_file(path(), copy / "rag.sqlite");
    { exec(unmigrated_pool(copy / "rag.sqlite"), c.tamper); }
    auto open = connect(copy / "rag.sqlite");
    ASSERT_FALSE(open) << c.tamper;
    EXPECT_EQ(open.error().kind(), ErrorKind::Migrate);
    EXPECT_EQ(open.error().to_string(), c.message);
  }
}

TEST_F(RunnerTest, StopsAtTheFirstFailureKeepingEarlierMigrations) {
  std::vector<Migration> list(migrations().begin(), migrations().end());
  // The first statement is valid and the second fails, so table half exists for a moment and must
  // be rolled back with its migration.
  list.push_back({6, "broken", "CREATE TABLE half (x); INSERT INTO nowhere VALUES (1);"});
  // Valid by itself, so its absence afterwards shows that the runner stopped at 6.
  list.push_back({7, "never", "CREATE TABLE never (x);"});
  auto pool = unmigrated_pool(path());
  auto result = run_migrations(pool, list);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Migration failed: while applying migration 6 (broken): no such table: nowhere");
  EXPECT_EQ(count(pool, "SELECT MAX(version) FROM _schema_migrations"), 5);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('half', 'never')"), 0);
}

TEST_F(RunnerTest, ConcurrentFirstOpensBothSucceed) {
  // Starting from an error means an opener that never stored its result fails the test. Each
  // thread writes only its own element, so no lock is needed.
  std::vector<Result<DbPool>> results(4, fail(Error::storage("not run")));
  {
    // The jthreads join when this block ends, before any result is read.
    std::vector<std::jthread> openers;
    for (auto& result : results) openers.emplace_back([&] { result = connect(path()); });
  }
  for (auto& result : results) ASSERT_TRUE(result) << result.error().debug_string();
  // Four openers still leave five records, so no migration was recorded twice.
  EXPECT_EQ(count(*results[0], "SELECT COUNT(*) FROM _schema_migrations"), 5);
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
