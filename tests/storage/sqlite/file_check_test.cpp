// The cheap check of a database file at open: a file cut short and one with a scrambled
// body are named damaged; a whole, a missing and a foreign file are told apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/engine.hpp"
#include "storage/sqlite/file_check.hpp"
#include "support/engine_folder.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::storage::sqlite {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Optional;

// A database of about 40 pages, its journal folded into the file.
void make_database(const fs::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = DELETE; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                         "body TEXT); CREATE INDEX t_body ON t (body); WITH RECURSIVE n(i) AS "
                         "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO t "
                         "(body) SELECT printf('%.500c', char(65 + i % 26)) || i FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

void rewrite(const fs::path& path, uintmax_t from, uintmax_t to, char with) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(from));
  for (uintmax_t i = from; i < to; ++i) file.put(static_cast<char>(with + i % 7));
}

TEST(DatabaseFileCheck, NamesWhatIsWrongWithTheFile) {
  testing::TempDir dir;
  const fs::path db = dir / "rag.sqlite";
  EXPECT_EQ(damaged_database_file(db), std::nullopt);  // missing: it will be created
  make_database(db);
  EXPECT_EQ(damaged_database_file(db), std::nullopt);

  const fs::path cut = dir / "cut.sqlite";
  fs::copy_file(db, cut);
  fs::resize_file(cut, fs::file_size(db) / 3);
  EXPECT_THAT(damaged_database_file(cut),
              Optional(AllOf(HasSubstr(cut.string() + " is damaged: it holds "),
                             HasSubstr("it was cut short"))));

  const fs::path scrambled = dir / "scrambled.sqlite";
  fs::copy_file(db, scrambled);
  rewrite(scrambled, 4096, fs::file_size(db), 'q');
  EXPECT_THAT(damaged_database_file(scrambled), Optional(HasSubstr(" is damaged: ")));

  const fs::path foreign = dir / "notes.sqlite";
  testing::write_file(foreign, std::string(200, 'x'));
  EXPECT_EQ(damaged_database_file(foreign), foreign.string() + " is not a SQLite database");
}

// A verdict kept for an unchanged file never hides a later change, however soon it comes.
TEST(DatabaseFileCheck, AFileChangedAfterAWholeVerdictIsCheckedAgain) {
  for (bool written_long_ago : {false, true}) {
    SCOPED_TRACE(written_long_ago);
    testing::TempDir dir;
    const fs::path db = dir / "rag.sqlite";
    make_database(db);
    if (written_long_ago) fs::last_write_time(db, fs::last_write_time(db) - std::chrono::hours(1));
    EXPECT_EQ(damaged_database_file(db), std::nullopt);
    EXPECT_EQ(damaged_database_file(db), std::nullopt);
    rewrite(db, 4096, fs::file_size(db), 'q');
    EXPECT_THAT(damaged_database_file(db), Optional(HasSubstr(" is damaged: ")));
  }
}

// SQLite walks a table inside one step of its check, where nothing but an interrupt stops it:
// a large file is taken as it is once its budget is spent, not after the whole walk.
TEST(DatabaseFileCheck, ALongCheckEndsWithItsBudget) {
  testing::TempDir dir;
  const fs::path db = dir / "rag.sqlite";
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle,
                         "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT); WITH RECURSIVE n(i) "
                         "AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) INSERT INTO "
                         "t (body) SELECT printf('%.200c', char(65 + i % 26)) || i FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  auto timed = [&](std::chrono::milliseconds budget) {
    // A file written moments ago is checked afresh each time.
    fs::last_write_time(db, fs::file_time_type::clock::now());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(damaged_database_file(db, budget), std::nullopt);
    return std::chrono::steady_clock::now() - started;
  };
  // The walk of the table's pages takes about half of the whole check.
  const auto whole = timed(std::chrono::minutes(1));
  const auto cut = timed(std::chrono::duration_cast<std::chrono::milliseconds>(whole / 40));
  EXPECT_LT(cut, whole / 4) << "the whole check took "
                            << std::chrono::duration<double, std::milli>(whole).count() << " ms";
}

TEST(DatabaseFileCheck, AnEngineDoesNotOpenOnADamagedFile) {
  testing::EngineFolder folder;
  folder.write_sample_vault();
  ASSERT_TRUE(folder.connect()->ingest({}).has_value());
  const fs::path db = folder.config().sqlite_path;
  for (const auto& side : {"-wal", "-shm"}) fs::remove(db.string() + side);
  rewrite(db, 4096, fs::file_size(db), 'q');
  for (bool read_only : {false, true}) {
    auto engine = read_only ? engine::Engine::open_read_only(folder.config())
                            : engine::Engine::connect(folder.config());
    ASSERT_FALSE(engine.has_value());
    EXPECT_THAT(engine.error().to_string(),
                AllOf(HasSubstr(db.string() + " is damaged: "),
                      HasSubstr("Restore it from a backup, or move it aside and ingest again")));
  }
}

}  // namespace
}  // namespace quillmere::storage::sqlite
