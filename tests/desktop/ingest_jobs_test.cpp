// The ingest and reindex jobs: progress in order, one writer at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "desktop_fixture.hpp"
#include "engine_init.hpp"
#include "ingest_jobs.hpp"
#include "support/eventually.hpp"
#include "support/held_ingest.hpp"

namespace quillmere::desktop {
namespace {

using testing::DesktopHome;

// Runs ingest and reindex jobs on a real engine opened over a sample vault of three notes and
// checks what their callers see. ProgressLog gathers the progress records and carries a mutex
// because a run may report from another thread. The first two tests call the job functions
// directly, for the order of progress and for the refusal while another writer is busy. The last
// one goes through SharedIngest, where a caller who arrives during a run is attached to it.
struct ProgressLog {
  std::mutex mutex;
  std::vector<ingestion::IngestProgress> records;
  // The callback keeps a bare pointer to this log, so the log has to outlive the run it is given
  // to.
  ingestion::ProgressCallback callback() {
    return [this](ingestion::IngestProgress p) {
      std::lock_guard lock(mutex);
      records.push_back(std::move(p));
    };
  }
};

// The state is local and gone on return; only the engine is handed on. A failed opening is
// recorded by EXPECT_TRUE, which does not end the test, and the caller gets a null engine.
engine::EnginePtr open(DesktopHome& home) {
  auto state = home.state(home.ready_settings());
  auto engine =
      open_engine(state->paths, state->install_model_dirs, state->settings(), state->credentials);
  EXPECT_TRUE(engine) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

TEST(IngestJobs, IngestThenReindexReportProgressInOrder) {
  DesktopHome home;
  home.write_sample_vault();
  auto engine = open(home);
  ProgressLog ingest_progress;
  auto report = run_ingest_job(engine, ingest_progress.callback());
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->pipeline.scanned, 3u);
  ASSERT_FALSE(ingest_progress.records.empty());
  // Takes the enum's declared order as the order of a run; neighbouring records may share a phase,
  // so the loop checks "not greater" rather than "less".
  auto phase_rank = [](ingestion::IngestPhase p) { return static_cast<int>(p); };
  for (size_t i = 1; i < ingest_progress.records.size(); ++i)
    EXPECT_LE(phase_rank(ingest_progress.records[i - 1].phase),
              phase_rank(ingest_progress.records[i].phase));
  const auto& last = ingest_progress.records.back();
  EXPECT_EQ(last.phase, ingestion::IngestPhase::Done);
  EXPECT_TRUE(last.message.starts_with("ingest complete: scanned 3 notes")) << last.message;

  ProgressLog reindex_progress;
  auto rebuilt = run_reindex_job(engine, reindex_progress.callback());
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  // Nothing was written since the ingest, so the reset must drop exactly the chunks which that
  // ingest indexed.
  EXPECT_EQ(rebuilt->reset_chunks, report->index.indexed);
  EXPECT_EQ(reindex_progress.records.front().message, "Resetting index state…");
  EXPECT_TRUE(reindex_progress.records.back().message.starts_with("reindex complete:"));
}

TEST(IngestJobs, OneWriterAtATime) {
  DesktopHome home;
  home.write_sample_vault();
  auto engine = open(home);
  // The writer's place stays taken until release(), which comes after both calls: they must return
  // an error at once, since waiting for the place would never end.
  testing::HeldIngest held(engine);
  EXPECT_EQ(run_ingest_job(engine, {}).error().to_string(),
            "Invalid data: an ingest is already running; only one ingestion writer is allowed");
  EXPECT_EQ(run_reindex_job(engine, {}).error().to_string(),
            "Invalid data: an ingest is running; cannot reindex at the same time (single writer)");
  held.release();
}

// The page's ingest and the vault watcher's ingest meet: the later caller joins the running
// ingest instead of being refused, gets its report and, from the moment it asked, its
// progress; a caller after the run starts a run of its own.
TEST(SharedIngest, ACallerDuringARunJoinsItAndGetsItsProgressAndReport) {
  DesktopHome home;
  home.write_sample_vault();
  auto engine = open(home);
  SharedIngest shared;
  std::promise<void> release;
  // A shared future can be copied, so the runner that captures it by value stays copyable too.
  auto released = release.get_future().share();
  std::promise<void> running;
  auto held_runner = [released, &running](const engine::EnginePtr& e,
                                          const ingestion::ProgressCallback& progress) {
    // Sent before the signal, so the run already has a latest record when the second caller
    // arrives.
    progress({ingestion::IngestPhase::Scan, "about to start", 0, 0});
    running.set_value();
    released.wait();
    return ingest_job(e, progress);
  };
  // Needs a thread of its own: a deferred call would not start before get(), and the wait below
  // would time out.
  auto first = std::async(std::launch::async, [&] { return shared.run(engine, {}, held_runner); });
  // The second caller comes only once the first run is under way.
  ASSERT_EQ(running.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);

  ProgressLog joined;
  auto second = std::async(std::launch::async, [&] {
    return shared.run(engine, joined.callback(),
                      [](const engine::EnginePtr&, const ingestion::ProgressCallback&) {
                        ADD_FAILURE() << "a caller during a run started a second run";
                        return Result<engine::IngestReport>(fail_shown("second run"));
                      });
  });
  // The joining caller first gets the latest progress of the run.
  EXPECT_TRUE(testing::eventually([&] {
    // The run's thread may be appending while this poll reads.
    std::lock_guard lock(joined.mutex);
    return !joined.records.empty();
  }));
  release.set_value();
  auto started = first.get();
  auto joiner = second.get();
  ASSERT_TRUE(started.report) << started.report.error().to_string();
  ASSERT_TRUE(joiner.report) << joiner.report.error().to_string();
  // The flag is set for the starter as well, because somebody joined its run; the later run, which
  // nobody joins, reports false.
  EXPECT_TRUE(started.shared);
  EXPECT_TRUE(joiner.shared);
  EXPECT_EQ(joiner.report->pipeline.created, 3u);
  EXPECT_EQ(joiner.report->index.indexed, started.report->index.indexed);
  // At least the replayed "about to start" and the closing Done record.
  ASSERT_GE(joined.records.size(), 2u);
  EXPECT_EQ(joined.records.front().message, "about to start");
  EXPECT_EQ(joined.records.back().phase, ingestion::IngestPhase::Done);

  bool ran = false;
  auto later = shared.run(
      engine, {}, [&](const engine::EnginePtr& e, const ingestion::ProgressCallback& progress) {
        ran = true;
        return ingest_job(e, progress);
      });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(later.shared);
  ASSERT_TRUE(later.report) << later.report.error().to_string();
  // The new run meets the same three notes unchanged, so it skips them instead of creating them.
  EXPECT_EQ(later.report->pipeline.skipped, 3u);
}

}  // namespace
}  // namespace quillmere::desktop
