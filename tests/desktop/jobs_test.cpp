// Job threads and the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "jobs.hpp"
#include "support/eventually.hpp"

namespace quillmere::desktop {
namespace {

// Checks how work handed to another thread delivers its outcome. spawn_job starts a labelled job
// and returns a receiver; run_job turns that receiver into the job's own result or, after an
// exception, into an error that names the label. The other tests cover an outcome nobody collects,
// stack sizes given as text and a pool whose tasks block on one another.
TEST(Jobs, OutcomesPassThroughAndACrashedJobExitsEarly) {
  auto value = run_job("ingest", spawn_job<int>("ingest", [] { return Result<int>(7); }));
  EXPECT_EQ(value, 7);
  auto failed =
      run_job("ingest",
              spawn_job<int>("ingest", [] { return Result<int>(fail_shown("Invalid data: no")); }));
  EXPECT_EQ(failed.error().to_string(), "Invalid data: no");
  auto crashed =
      run_job("ingest",
              spawn_job<int>("ingest", []() -> Result<int> { throw std::runtime_error("boom"); }));
  EXPECT_EQ(crashed.error().to_string(), "the ingest worker exited early");
  // The next job runs normally, also under an equal label.
  auto a = spawn_job<int>("引擎初始化", [] { return Result<int>(1); });
  auto b = spawn_job<int>("引擎初始化", [] { return Result<int>(2); });
  // Collected in reverse order of starting: each receiver belongs to its own job, whatever the
  // label.
  EXPECT_EQ(run_job("引擎初始化", std::move(b)), 2);
  EXPECT_EQ(run_job("引擎初始化", std::move(a)), 1);
}

TEST(Jobs, AnAbandonedOutcomeIsReleasedWhenTheJobEnds) {
  auto value = std::make_shared<int>(5);
  std::weak_ptr<int> watch = value;
  std::latch finish(1);
  {
    // The job takes the only strong reference, and the latch keeps it from finishing until the
    // receiver is destroyed.
    auto receiver = spawn_job<std::shared_ptr<int>>(
        "引擎初始化", [&finish, value = std::move(value)]() mutable {
          finish.wait();
          return Result<std::shared_ptr<int>>(std::move(value));
        });
  }  // the waiting side is gone
  finish.count_down();
  EXPECT_TRUE(testing::eventually([&] { return watch.expired(); }));
}

TEST(Jobs, StackSizeTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> expected;
  };
  // The whole text must be a number that fits: a leading plus passes, but a minus, a trailing
  // letter or an overflow gives nullopt.
  for (auto [text, expected] : std::initializer_list<Case>{
           {"4194304", 4194304},
           {"+65536", 65536},
           {"", std::nullopt},
           {"abc", std::nullopt},
           {"-1", std::nullopt},
           {"12k", std::nullopt},
           {"99999999999999999999999", std::nullopt},
       })
    EXPECT_EQ(parse_stack_size(text), expected) << text;
}

TEST(TaskPool, BlockingTasksNeverStarveEachOther) {
  TaskPool pool;
  // Each task waits for the next one to start: a fixed-size pool would deadlock.
  constexpr int kTasks = 24;
  std::latch all_started(kTasks);
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i)
    pool.spawn([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  all_started.wait();
  // Tasks count themselves only after passing the latch, so the counter may still lag here and is
  // polled.
  EXPECT_TRUE(testing::eventually([&] { return done == kTasks; }));
}

}  // namespace
}  // namespace quillmere::desktop
