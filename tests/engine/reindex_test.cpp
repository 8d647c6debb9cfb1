// Reindex: the rebuild from the database, its refusals, the guard on the folders it
// deletes, and the restore after a failed rebuild.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "engine/engine.hpp"
#include "engine/rebuild_folders.hpp"
#include "engine/writer_lock.hpp"
#include "storage/sqlite/query.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::engine {
namespace {

namespace fs = std::filesystem;
using testing::EngineFolder;

// Runs reindex on an engine that has already ingested a sample vault and checks the sequence it
// must keep: refuse first, then reset the chunks, delete both index folders, rebuild, and reopen
// the components even after a failure. Competing locks, a trigger that forces an error and a
// progress callback that blocks let the tests stop the sequence at chosen points. status() and
// doctor() then show whether the database and the two indexes agree. The last tests cover the
// folder check that stands between a wrong setting and a deleted vault.
const doctor::DoctorCheck& line(const doctor::DoctorReport& report, std::string_view prefix) {
  for (const auto& check : report.checks) {
    if (check.label.starts_with(prefix)) return check;
  }
  throw std::runtime_error("no such line");
}

class Reindex : public ::testing::Test {
 protected:
  // The ingest fills both indexes, so the tests start from stores that have something to lose.
  void SetUp() override {
    folder.write_sample_vault();
    engine = folder.connect();
    ASSERT_TRUE(engine);
    auto ingested = engine->ingest({});
    ASSERT_TRUE(ingested.has_value()) << ingested.error().to_string();
  }

  // On failure this records the error and returns an empty status, so a test can go on comparing
  // numbers without unwrapping a result each time.
  EngineStatus status() {
    auto s = engine->status();
    EXPECT_TRUE(s.has_value()) << s.error().to_string();
    return s.value_or(EngineStatus{});
  }

  EngineFolder folder;
  EnginePtr engine;
};

TEST_F(Reindex, RebuildsBothIndexesFromTheDatabase) {
  const EngineStatus before = status();
  // Guards the comparisons below, which an empty knowledge base would satisfy with zeros.
  ASSERT_GT(before.indexed, 0);
  std::vector<IngestProgress> records;
  auto report = engine->reindex([&](IngestProgress p) { records.push_back(std::move(p)); });
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->reset_chunks, static_cast<std::uint64_t>(before.chunks));
  EXPECT_EQ(report->indexed, static_cast<std::size_t>(before.indexed));
  // One vector row per indexed chunk: more would mean leftovers from the old table, fewer would
  // mean lost chunks.
  EXPECT_EQ(report->vector_rows, report->indexed);

  // The start of the reset, its count, the two deletions and the closing record make at least
  // five.
  ASSERT_GE(records.size(), 5u);
  EXPECT_EQ(records[0].message, "Resetting index state…");
  EXPECT_EQ(records[1].message, fmt::format("reset {} chunks to pending", before.chunks));
  // The order matters to a maintainer: chunks are set to pending before either folder is deleted,
  // so a rebuild cut short leaves rows that still ask to be indexed.
  EXPECT_EQ(records[2].message, "deleted " + display_path(folder.config().vector_table_path));
  EXPECT_EQ(records[3].message, "deleted " + display_path(folder.config().text_index_path));
  EXPECT_EQ(records.back().phase, ingestion::IngestPhase::Done);
  EXPECT_TRUE(records.back().message.starts_with(
      fmt::format("reindex complete: {} chunks, {} vector rows, {} BM25 docs, ", report->indexed,
                  report->vector_rows, report->bm25_docs)));

  EXPECT_EQ(status().indexed, before.indexed);
  auto doctor = engine->doctor();
  ASSERT_TRUE(doctor.has_value());
  EXPECT_EQ(line(*doctor, "vector table").status, doctor::CheckStatus::Ok);
  EXPECT_EQ(line(*doctor, "BM25").status, doctor::CheckStatus::Ok);
  // The rebuilt index holds no writer: the next ingest opens its own.
  EXPECT_TRUE(engine->ingest({}).has_value());
}

// Operations that arrive during a rebuild wait for it and then see the rebuilt stores.
TEST_F(Reindex, OtherOperationsWaitForTheRebuild) {
  std::promise<void> in_rebuild;
  std::promise<void> proceed;
  auto proceed_future = proceed.get_future().share();
  // The callback runs once per record, and setting the promise a second time would throw.
  // std::exchange yields true for the first record and false from then on, so just that one
  // signals and blocks.
  bool first = true;
  std::jthread rebuild([&] {
    auto report = engine->reindex([&](IngestProgress) {
      if (std::exchange(first, false)) {
        in_rebuild.set_value();
        proceed_future.wait();
      }
    });
    EXPECT_TRUE(report.has_value());
  });
  // Ensures the rebuild is under way before status() is called; otherwise the status could finish
  // first and prove nothing.
  in_rebuild.get_future().wait();
  auto waiting_status = std::async(std::launch::async, [&] { return engine->status(); });
  // A timeout is the wanted result: the status call is still blocked 200 ms later because the
  // rebuild is held in its callback.
  EXPECT_EQ(waiting_status.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  proceed.set_value();
  auto after = waiting_status.get();
  ASSERT_TRUE(after.has_value()) << after.error().to_string();
  // A status read in the middle would have shown chunks reset to pending. Zero pending, with all
  // chunks indexed, means it was answered after the rebuild.
  EXPECT_EQ(after->pending, 0);
  EXPECT_EQ(after->indexed, after->chunks);
}

TEST_F(Reindex, RefusedWhileAnotherProcessHoldsAWriterLock) {
  // Two locks guard the index, one for the data folder and one inside the index folder. Holding
  // either must be enough to stop a reindex.
  const fs::path lock_files[] = {data_folder_lock_file(folder.config().text_index_path),
                                 folder.config().text_index_path / "writer.lock"};
  for (const fs::path& lock_file : lock_files) {
    SCOPED_TRACE(lock_file.string());
    // Lives for one pass of the loop, so the first lock is free again when the second is tested
    // alone.
    auto held = acquire_writer_lock(lock_file);
    ASSERT_TRUE(held.has_value());
    auto report = engine->reindex({});
    ASSERT_FALSE(report.has_value());
    EXPECT_TRUE(report.error().message().starts_with(
        "reindex needs a writable BM25 index but the directory lock is held (is the desktop app "
        "running? quit it and retry): "))
        << report.error().message();
    // Nothing was reset or deleted, and the engine still works.
    EXPECT_EQ(status().pending, 0);
    // The lock check has to come before the deletions; a refusal after them would leave the user
    // without an index.
    EXPECT_TRUE(fs::exists(folder.config().vector_table_path));
    EXPECT_TRUE(fs::exists(folder.config().text_index_path / "bm25.sqlite"));
  }
}

TEST_F(Reindex, FailedRebuildRestoresTheComponents) {
  auto pool = *engine->pool();
  // The trigger lets the reset to "pending" through and aborts the change to "indexed", so the
  // rebuild fails after its destructive steps. It is stored in the database and therefore also
  // applies to the connections the engine opens itself.
  ASSERT_TRUE(storage::sqlite::execute(pool,
                                       "CREATE TRIGGER forced BEFORE UPDATE OF index_status ON "
                                       "chunks WHEN NEW.index_status = 'indexed' BEGIN SELECT "
                                       "RAISE(ABORT, 'forced failure'); END")
                  .has_value());
  auto report = engine->reindex({});
  ASSERT_FALSE(report.has_value());
  EXPECT_NE(report.error().to_string().find("forced failure"), std::string::npos)
      << report.error().to_string();

  // The engine reopened its components and keeps working; a pool taken earlier too.
  const EngineStatus after = status();
  // Pending chunks show that the reset had happened and was kept, which is what lets a later
  // ingest finish the work.
  EXPECT_GT(after.pending, 0);
  EXPECT_TRUE(storage::sqlite::stats(pool).has_value());
  // The trigger would make the next ingest fail in the same way, so it has to go first.
  ASSERT_TRUE(storage::sqlite::execute(pool, "DROP TRIGGER forced").has_value());
  auto ingested = engine->ingest({});
  ASSERT_TRUE(ingested.has_value()) << ingested.error().to_string();
  EXPECT_EQ(status().pending, 0);
  // Compared with the chunk count read after the failure: an ordinary ingest recovers all of them,
  // with no second reindex.
  EXPECT_EQ(status().indexed, after.chunks);
}

// A reindex strips the vectors of archived notes; restoring one must index it again.
TEST_F(Reindex, RestoredNoteIsIndexedAgain) {
  ASSERT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Archive).has_value());
  ASSERT_TRUE(engine->reindex({}).has_value());
  // The archived note's chunks wait for its restore, not for an ingest: not pending.
  const EngineStatus archived = status();
  EXPECT_EQ(archived.pending, 0);
  // Archiving changes the document, and its chunks are still counted here. The rebuild skipped
  // them, so indexed stays below chunks.
  EXPECT_LT(archived.indexed, archived.chunks);

  // No ingest or reindex follows, so the full counts below must come from the restore itself.
  auto restored = engine->set_lifecycle("garden.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value()) << restored.error().to_string();
  const EngineStatus after = status();
  EXPECT_EQ(after.pending, 0);
  EXPECT_EQ(after.indexed, after.chunks);
  auto doctor = engine->doctor();
  ASSERT_TRUE(doctor.has_value());
  EXPECT_EQ(line(*doctor, "vector table").status, doctor::CheckStatus::Ok);
  EXPECT_EQ(line(*doctor, "BM25").status, doctor::CheckStatus::Ok);
}

TEST(ReindexFolders, RefusesFoldersThatAreNotItsOwn) {
  EngineFolder folder;
  const config::Config base = folder.config();
  // Falls back to a fixed path when HOME is not set, since building a path from a null pointer is
  // undefined.
  const fs::path home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  // Each path is paired with the words its refusal must contain. The root also holds the vault and
  // the database, yet its message must name it as a filesystem root.
  const std::pair<fs::path, const char*> refused[] = {
      {folder.vault(), "the vault or a folder holding it"},
      {folder.vault().parent_path(), "the vault or a folder holding it"},
      {"/", "a filesystem root"},
      {home, "the home folder"},
      {folder.data(), "a folder holding the database"},
  };
  for (const auto& [path, reason] : refused) {
    // Tries the path as the vector folder and then as the text index folder, because a reindex
    // deletes both. Starting from a fresh copy of the base each time leaves one bad setting per
    // check.
    for (bool vectors : {true, false}) {
      config::Config config = base;
      (vectors ? config.vector_table_path : config.text_index_path) = path;
      auto checked = check_rebuild_folders(config);
      ASSERT_FALSE(checked.has_value()) << path;
      EXPECT_EQ(checked.error().kind(), ErrorKind::Config);
      EXPECT_NE(checked.error().message().find(reason), std::string::npos)
          << checked.error().message();
    }
  }
  // The unchanged configuration passes, which shows that the refusals above come from the replaced
  // path and not from the test folder.
  EXPECT_TRUE(check_rebuild_folders(base).has_value());
}

TEST(ReindexFolders, AnIndexFolderThatIsTheVaultIsNeverDeleted) {
  EngineFolder folder;
  folder.write_sample_vault();
  // Set before connecting: the engine opens with this setting, and it is the reindex that has to
  // refuse it.
  folder.config().text_index_path = folder.vault();
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  auto report = engine->reindex({});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), ErrorKind::Config);
  // The note is still on disk, so the refusal came before anything was deleted.
  EXPECT_TRUE(fs::exists(folder.vault() / "garden.md"));
  // The refusal must also leave the components in place, so the engine goes on answering.
  EXPECT_TRUE(engine->status().has_value());
}

}  // namespace
}  // namespace quillmere::engine
