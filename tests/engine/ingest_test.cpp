// Ingest through the engine: the single-writer rules, the index writer it holds only while
// it runs, and the errors it reports when it cannot write.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "engine/engine.hpp"
#include "engine/writer_lock.hpp"
#include "storage/sqlite/query.hpp"
#include "support/engine_folder.hpp"
#include "support/eventually.hpp"
#include "support/held_ingest.hpp"
#include "support/thread_state.hpp"

namespace quillmere::engine {
namespace {

using testing::EngineFolder;
using testing::HeldIngest;

// Drives real ingests against a temporary data folder and checks the report, the progress records
// and the state left behind. The tests put a competing writer in the way at different levels: a
// second ingest in the same engine, a read-only or released engine, a held lock file and a lock
// path that cannot be opened. In the refusals, is_busy() separates those worth trying again from
// those that will stay. Locks and index writers are held by result objects, so assigning an error
// to such an object is how a test lets go of one.
ProgressCallback recorder(std::vector<IngestProgress>& records) {
  return [&records](IngestProgress p) { records.push_back(std::move(p)); };
}

// Counts the recorded runs, so that a test can tell an ingest refused before it began from one
// that started and failed.
std::int64_t ingest_runs(const storage::sqlite::DbPool& pool) {
  return *storage::sqlite::fetch_count(pool, "SELECT COUNT(*) FROM ingest_runs");
}

TEST(EngineIngest, IndexesTheVaultAndFreesTheWriterAfterwards) {
  EngineFolder folder;
  folder.write_sample_vault();
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  std::vector<IngestProgress> records;
  auto report = engine->ingest(recorder(records));
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->pipeline.scanned, 4u);
  EXPECT_GT(report->index.indexed, 0u);
  ASSERT_FALSE(records.empty());
  // The closing record carries the same figures as the report: done and total both equal the
  // number of chunks indexed, and the message is built from the report's counts.
  const IngestProgress& last = records.back();
  EXPECT_EQ(last.phase, ingestion::IngestPhase::Done);
  EXPECT_EQ(last.message,
            fmt::format("ingest complete: scanned 4 notes, wrote {} chunks, indexed {}",
                        report->pipeline.chunks_written, report->index.indexed));
  EXPECT_EQ(last.done, report->index.indexed);
  EXPECT_EQ(last.total, report->index.indexed);
  EXPECT_FALSE(engine->ingest_running());

  auto status = engine->status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->indexed, static_cast<std::int64_t>(report->index.indexed));
  EXPECT_EQ(status->last_ingest->status, "success");

  // No writer is left behind: another writer can start at once.
  auto writer =
      storage::text_index::Bm25Index::open_or_create(folder.config().text_index_path, true);
  EXPECT_TRUE(writer.has_value());

  // A second ingest of an unchanged vault indexes nothing and still ends with "done".
  records.clear();
  // Overwriting the result with an error destroys the index writer it held. Without this the next
  // ingest would meet a lock held by the test itself.
  writer = fail(Error::invalid("released"));
  auto again = engine->ingest(recorder(records));
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(again->index.indexed, 0u);
  EXPECT_EQ(records.back().phase, ingestion::IngestPhase::Done);
  // With nothing to index the total is 0, yet a closing record must still arrive, or a progress
  // display would wait for an end that never comes.
  EXPECT_EQ(records.back().total, 0u);
}

TEST(EngineIngest, OneIngestAtATimePerEngine) {
  EngineFolder folder;
  folder.write_sample_vault();
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  // Keeps an ingest in progress until release() is called, so the calls below are certain to
  // overlap with it.
  HeldIngest first(engine);
  EXPECT_TRUE(engine->ingest_running());
  auto second = engine->ingest({});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "Invalid data: " + std::string(kIngestRunningMessage));
  EXPECT_TRUE(second.error().is_busy()) << "trying again after the running ingest may succeed";
  // A reindex is turned away by the running ingest too, but with a message of its own, so the
  // caller learns which operation was refused.
  auto reindex = engine->reindex({});
  ASSERT_FALSE(reindex.has_value());
  EXPECT_EQ(reindex.error().message(), kReindexDuringIngestMessage);
  EXPECT_TRUE(reindex.error().is_busy());
  first.release();
  EXPECT_TRUE(engine->ingest({}).has_value()) << "a later ingest runs normally";
}

TEST(EngineIngest, RefusedWhereItCannotWrite) {
  EngineFolder folder;
  folder.write_sample_vault();
  auto engine = folder.connect();
  ASSERT_TRUE(engine);

  // Opened after the writable engine, because a read-only open needs a database that already
  // exists.
  auto read_only = folder.open_read_only();
  ASSERT_TRUE(read_only);
  auto refused = read_only->ingest({});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kReadOnlyIngestMessage);
  EXPECT_FALSE(refused.error().is_busy()) << "a read-only engine stays read-only";
  EXPECT_FALSE(read_only->ingest_running());
  EXPECT_EQ(read_only->reindex({}).error().message(), kReadOnlyReindexMessage);

  // From here the engine has no components, and both operations must answer with the rebuilding
  // message instead of reaching for them.
  engine->release_writer();
  auto released = engine->ingest({});
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().message(), kRebuildingMessage);
  EXPECT_TRUE(released.error().is_busy());
  // A refused ingest must not leave the running flag set, or later ingests would be turned away as
  // overlapping.
  EXPECT_FALSE(engine->ingest_running());
  EXPECT_EQ(engine->reindex({}).error().message(), kRebuildingMessage);
}

TEST(EngineIngest, AnotherWriterOfTheDataFolderMakesItWaitThenFail) {
  EngineFolder folder;
  folder.write_sample_vault();
  // Fifty tries 10 ms apart give roughly half a second of waiting: short enough for the failing
  // half of the test, long enough for the other half to release the lock in time.
  folder.config().writer_lock_retry = {.attempts = 50, .delay = std::chrono::milliseconds(10)};
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  auto pool = *engine->pool();
  {
    // Another process's writer, as seen through the lock file.
    auto held = acquire_writer_lock(data_folder_lock_file(folder.config().text_index_path));
    ASSERT_TRUE(held.has_value());
    auto report = engine->ingest({});
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), ErrorKind::Index);
    EXPECT_TRUE(report.error().message().starts_with(
        "ingest needs a writable BM25 index but the directory lock is held (is the desktop app "
        "running? quit it and retry): "))
        << report.error().message();
    EXPECT_TRUE(report.error().is_busy());
    // The lock is taken before the run is recorded, so a refused ingest leaves no row that would
    // later read as a failed or interrupted run.
    EXPECT_EQ(ingest_runs(pool), 0);
  }
  // Released within the wait: the ingest proceeds.
  auto held = acquire_writer_lock(data_folder_lock_file(folder.config().text_index_path));
  // Taken on the test's own thread, which is the one that calls ingest below; the releaser watches
  // this thread fall asleep between tries.
  const pid_t ingesting = testing::current_thread_id();
  std::atomic<bool> returned{false};
  std::jthread releaser([&] {
    // Released only once the ingest has been refused and waits for its next try.
    EXPECT_TRUE(testing::eventually([&] { return returned || testing::is_asleep(ingesting); }));
    // Replacing the held lock with a failure destroys it, which frees the lock file for the
    // waiting ingest.
    held = std::unexpected(LockFailure{});
  });
  EXPECT_TRUE(engine->ingest({}).has_value());
  // Ends the releaser's polling if the ingest returned without being seen asleep. The releaser is
  // declared last, so it is joined before the lock and the flag it refers to are destroyed.
  returned = true;
}

// A writer that fails for another reason (here a lock file that cannot be opened, as on a
// broken or full disk) must not be reported as a held lock.
TEST(EngineIngest, WriterFailureOtherThanTheLockSaysWhatHappened) {
  EngineFolder folder;
  folder.write_sample_vault();
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  // A directory in place of the lock file makes opening it fail for a reason that has nothing to
  // do with another writer.
  std::filesystem::create_directories(folder.config().text_index_path / "writer.lock");
  auto report = engine->ingest({});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), ErrorKind::Index);
  EXPECT_TRUE(
      report.error().message().starts_with("ingest could not open the BM25 index for writing: "))
      << report.error().message();
  EXPECT_EQ(report.error().message().find("directory lock is held"), std::string::npos);
  // Not busy, because waiting for another process to finish would not cure this failure.
  EXPECT_FALSE(report.error().is_busy());
}

}  // namespace
}  // namespace quillmere::engine
