/*
 * Opens databases in temporary folders in two ways: connect creates and migrates what it needs,
 * while connect_read_only must take a database as it finds it. Besides the result of each opening,
 * the tests look at what is left on disk, comparing file bytes or checking that no folder
 * appeared. Databases that the read-only side should refuse or accept are first prepared through
 * an unmigrated pool, which is closed before the file is opened again.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

namespace fs = std::filesystem;

TEST(Connect, CreatesFolderAndFileAppliesEveryMigrationOnceWithTheSettings) {
  testing::TempDir dir;
  // Neither folder exists yet, so connect has to create both levels before the file.
  auto path = dir / "a" / "b" / "rag.sqlite";
  {
    auto pool = ok(connect(path));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM _schema_migrations WHERE success = 1"), 5);
    EXPECT_EQ(ok(fetch_count(pool, "SELECT COUNT(*) FROM pragma_foreign_keys")), 1);
    // The journal mode is stored in the database file. The synchronous, foreign key and timeout
    // settings below belong to a connection, so they have to be set each time one is opened.
    EXPECT_EQ(text_of(pool, "SELECT journal_mode AS value FROM pragma_journal_mode"), "wal");
    EXPECT_EQ(ok(fetch_count(pool, "SELECT synchronous FROM pragma_synchronous")), 1);  // NORMAL
    EXPECT_EQ(ok(fetch_count(pool, "SELECT foreign_keys FROM pragma_foreign_keys")), 1);
    EXPECT_EQ(ok(fetch_count(pool, "SELECT timeout FROM pragma_busy_timeout")), 5000);
  }
  // Joins the installation times of all migrations into one text, so a migration recorded anew by
  // a later connect would change it.
  auto installed = [&](const DbPool& pool) {
    return text_of(pool, "SELECT group_concat(installed_on) AS value FROM _schema_migrations");
  };
  auto first = ok(connect(path));
  auto before = installed(first);
  auto again = ok(connect(path));
  EXPECT_EQ(installed(again), before);
  EXPECT_EQ(count(again, "SELECT COUNT(*) FROM _schema_migrations"), 5);
}

TEST(Connect, ReadWriteFailures) {
  testing::TempDir dir;
  // A plain file stands where the parent folder should be, so creating the folder fails. The error
  // carries the path of that folder, not of the database.
  testing::write_file(dir / "file", "x");
  auto blocked = connect(dir / "file" / "rag.sqlite");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
  EXPECT_EQ(blocked.error().path(), dir / "file");

  testing::write_file(dir / "junk.sqlite", std::string(4096, 'j'));
  auto junk = connect(dir / "junk.sqlite");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().to_string(), "Storage error: file is not a database");
  // The refused file must keep its content; connect may not replace it with a fresh database.
  EXPECT_EQ(testing::read_file(dir / "junk.sqlite"), std::string(4096, 'j'));
}

TEST(ConnectReadOnly, MissingOrForeignDatabasesFailWithTheirMessagesAndCreateNothing) {
  testing::TempDir dir;
  auto missing = dir / "none" / "rag.sqlite";
  auto result = connect_read_only(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Config error: knowledge base database does not exist: " + missing.string() +
                " (run one ingest in the desktop app or the CLI first)");
  // Not even the parent folder may appear, although connect would have created it.
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  const std::string schema_message =
      "Config error: the database has no index tables yet (schema not initialized). Run one "
      "ingest in the desktop app or the CLI, then connect read-only";
  struct Case {
    std::string name;
    std::string setup;
  };
  // Each case lacks a real table for documents or for chunks. In the last one the name chunks
  // exists but is a view, which does not count.
  const Case foreign[] = {
      {"empty", ""},
      {"other tables", "CREATE TABLE notes (x)"},
      {"documents only", "CREATE TABLE documents (doc_id TEXT)"},
      {"chunks as a view", "CREATE TABLE documents (x); CREATE VIEW chunks AS SELECT 1"},
  };
  for (const auto& c : foreign) {
    // The case without setup still writes a user_version, so that the file becomes a valid SQLite
    // database with no tables instead of staying empty.
    auto path = dir / (c.name + ".sqlite");
    { exec(unmigrated_pool(path), c.setup.empty() ? "PRAGMA user_version = 1" : c.setup); }
    auto open = connect_read_only(path);
    ASSERT_FALSE(open) << c.name;
    EXPECT_EQ(open.error().to_string(), schema_message) << c.name;
  }

  testing::write_file(dir / "junk.sqlite", std::string(4096, 'j'));
  auto junk = connect_read_only(dir / "junk.sqlite");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind(), ErrorKind::Storage);
}

TEST(ConnectReadOnly, ReadsOldSchemasWithoutUpgradingAndNeverWrites) {
  testing::TempDir dir;
  auto path = dir / "rag.sqlite";
  { ok(run_migrations(unmigrated_pool(path), migrations().first(1))); }
  // Taken after the migrating pool's block has ended, so a difference at the end of the test would
  // come from the read-only pool.
  auto bytes_before = testing::read_file(path);

  auto pool = ok(connect_read_only(path));
  EXPECT_EQ(ok(stats(pool)).documents, 0);
  // Only the first migration was applied, and opening read-only must not add the others.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM _schema_migrations"), 1);
  // A statement naming a later column fails; writes fail.
  auto later = get_document_by_path(pool, "x.md");
  EXPECT_TRUE(later);  // SELECT * reads whatever columns exist
  auto chunk = chunks_by_ids(pool, std::vector<std::string>{"c_x"});
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().kind(), ErrorKind::Storage);
  // On a writable pool, archiving an unknown identifier succeeds and changes nothing, so this
  // failure comes from the read-only mode and not from the missing document.
  auto write = archive_document(pool, "d_x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind(), ErrorKind::Storage);
  EXPECT_NE(write.error().message().find("readonly"), std::string::npos);
  EXPECT_EQ(testing::read_file(path), bytes_before);
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
