// The ingest and reindex jobs: progress in order, one writer at a time.
#include <gtest/gtest.h>

#include <mutex>

#include "desktop_fixture.hpp"
#include "engine_init.hpp"
#include "ingest_jobs.hpp"
#include "support/held_ingest.hpp"

namespace quillmere::desktop {
namespace {

using testing::DesktopHome;

struct ProgressLog {
  std::mutex mutex;
  std::vector<ingestion::IngestProgress> records;
  ingestion::ProgressCallback callback() {
    return [this](ingestion::IngestProgress p) {
      std::lock_guard lock(mutex);
      records.push_back(std::move(p));
    };
  }
};

engine::EnginePtr open(DesktopHome& home) {
  auto state = home.state(home.ready_settings());
  auto engine =
      open_engine(state->paths, state->install_model_dirs, state->settings(), state->credentials);
  EXPECT_TRUE(engine) << engine.error();
  return engine ? *engine : nullptr;
}

TEST(IngestJobs, IngestThenReindexReportProgressInOrder) {
  DesktopHome home;
  home.write_sample_vault();
  auto engine = open(home);
  ProgressLog ingest_progress;
  auto report = run_ingest_job(engine, ingest_progress.callback());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->pipeline.scanned, 3u);
  ASSERT_FALSE(ingest_progress.records.empty());
  auto phase_rank = [](ingestion::IngestPhase p) { return static_cast<int>(p); };
  for (size_t i = 1; i < ingest_progress.records.size(); ++i)
    EXPECT_LE(phase_rank(ingest_progress.records[i - 1].phase),
              phase_rank(ingest_progress.records[i].phase));
  const auto& last = ingest_progress.records.back();
  EXPECT_EQ(last.phase, ingestion::IngestPhase::Done);
  EXPECT_TRUE(last.message.starts_with("ingest complete: scanned 3 notes")) << last.message;

  ProgressLog reindex_progress;
  auto rebuilt = run_reindex_job(engine, reindex_progress.callback());
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(rebuilt->reset_chunks, report->index.indexed);
  EXPECT_EQ(reindex_progress.records.front().message, "Resetting index state…");
  EXPECT_TRUE(reindex_progress.records.back().message.starts_with("reindex complete:"));
}

TEST(IngestJobs, OneWriterAtATime) {
  DesktopHome home;
  home.write_sample_vault();
  auto engine = open(home);
  testing::HeldIngest held(engine);
  EXPECT_EQ(run_ingest_job(engine, {}).error(),
            "Invalid data: an ingest is already running; only one ingestion writer is allowed");
  EXPECT_EQ(run_reindex_job(engine, {}).error(),
            "Invalid data: an ingest is running; cannot reindex at the same time (single writer)");
  held.release();
}

}  // namespace
}  // namespace quillmere::desktop
