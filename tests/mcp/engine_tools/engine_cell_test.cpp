// The tool backend's lazily opened engine: one opening for concurrent callers, failures not
// remembered and shown as they are, and the accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "support/eventually.hpp"
#include "support/thread_state.hpp"
#include "support/tools_fixture.hpp"

namespace quillmere::mcp {
namespace {

using engine_tools::EngineCell;
using testing::Ingested;
using testing::ToolsFixture;

// Tests the sharing of one engine in two layers: EngineCell alone, with openers that count, fail
// or throw, and then EngineTools over a real knowledge base. The cell tests open one engine in
// SetUp and let their openers hand it out, so comparing pointers shows what the cell stored.
// Concurrent tests go through run_together, which has joined its threads by the time it returns,
// so the results are then read without a lock.
constexpr std::string_view kFallbackLine = "[mcp] write mode unavailable";

McpSettings read_only_settings() {
  McpSettings settings;
  settings.read_only = true;
  return settings;
}

// Runs `call` on `threads` threads released together; returns once all have finished.
void run_together(int threads, const std::function<void(int)>& call) {
  // The count equals the number of threads, so none gets past the latch before the last one
  // arrives.
  std::latch go(threads);
  // Declared after the latch and so destroyed before it: the jthreads join here, while the latch
  // they use still exists.
  std::vector<std::jthread> workers;
  for (int i = 0; i < threads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    workers.emplace_back([&, i] {
      go.arrive_and_wait();
      call(i);
    });
  }
}

class EngineCellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = engine::Engine::open_read_only(kb.config());
    // A fatal failure in SetUp keeps the test body from running, so no test sees a null engine.
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    engine = *opened;
  }

  // Declared first and so destroyed last: the cell and the engine go before the knowledge base
  // they were opened on.
  ToolsFixture kb{{}, Ingested::Yes};
  engine::EnginePtr engine;
  EngineCell cell;
  // Atomic so that the count stays right even if the cell were to let two openers run at once.
  std::atomic<int> openings{0};
};

TEST_F(EngineCellTest, ConcurrentCallersShareOneOpening) {
  constexpr int kCallers = 8;
  std::vector<engine::EnginePtr> got(kCallers);
  // Zero means that the thread has not yet recorded its id.
  std::vector<std::atomic<pid_t>> callers(kCallers);
  run_together(kCallers, [&](int i) {
    // Recorded after the latch and before the cell, so a thread still waiting at the latch shows 0
    // and is not mistaken for one waiting on the cell.
    callers[i] = testing::current_thread_id();
    auto result = cell.get_or_open([&]() -> Result<engine::EnginePtr> {
      ++openings;
      // Keeps its turn until every other caller waits behind it.
      const pid_t opener = testing::current_thread_id();
      // Without this wait the opener could finish before the others arrive, and the test would
      // pass with no contention at all. With 8 callers, the opener skips itself and needs the
      // other 7 to be blocked on a lock.
      EXPECT_TRUE(testing::eventually([&] {
        return std::ranges::all_of(callers, [&](const std::atomic<pid_t>& caller) {
          const pid_t tid = caller.load();
          return tid == opener || (tid != 0 && testing::is_waiting_on_lock(tid));
        });
      }));
      return engine;
    });
    // Each thread writes only its own slot, so the vector needs no lock.
    if (result) got[i] = *result;
  });
  EXPECT_EQ(openings.load(), 1);
  for (const auto& e : got) EXPECT_EQ(e, engine);
  EXPECT_EQ(cell.get(), engine);
}

TEST_F(EngineCellTest, FailedOpeningsAreNotStoredAndEachWaiterTriesAgain) {
  constexpr int kCallers = 4;
  std::vector<std::string> errors(kCallers);
  run_together(kCallers, [&](int i) {
    auto result = cell.get_or_open([&]() -> Result<engine::EnginePtr> {
      // The counter makes each message unique. Were one failure handed to several waiters, their
      // texts would be equal and the set below would hold fewer than 4.
      return fail_shown("attempt " + std::to_string(++openings));
    });
    if (!result) errors[i] = result.error().to_string();
  });
  EXPECT_EQ(openings.load(), kCallers);
  EXPECT_EQ(std::set<std::string>(errors.begin(), errors.end()).size(), size_t(kCallers))
      << "every waiter ran its own opening";
  EXPECT_EQ(cell.get(), nullptr);

  // The first call stores the engine and the second finds it stored, so the count goes from 4 to 5
  // and stays there.
  auto opener = [&]() -> Result<engine::EnginePtr> {
    ++openings;
    return engine;
  };
  EXPECT_EQ(cell.get_or_open(opener), engine);
  EXPECT_EQ(cell.get_or_open(opener), engine);
  EXPECT_EQ(openings.load(), kCallers + 1) << "a stored engine is never opened again";
}

TEST_F(EngineCellTest, ThrowingOpenerLeavesTheCellUsable) {
  EXPECT_THROW(
      cell.get_or_open([]() -> Result<engine::EnginePtr> { throw std::runtime_error("boom"); }),
      std::runtime_error);
  // This call would not get its turn if the exception had left the cell locked.
  EXPECT_EQ(cell.get_or_open([&]() -> Result<engine::EnginePtr> { return engine; }), engine);
}

TEST(EngineToolsOpening, ConcurrentToolCallsGetTheSameEngine) {
  ToolsFixture kb({}, Ingested::Yes);
  constexpr int kCallers = 6;
  std::vector<engine::EnginePtr> got(kCallers);
  run_together(kCallers, [&](int i) {
    if (auto engine = kb.tools().engine()) got[i] = *engine;
  });
  // Checked first because the comparison below would also hold if every call had failed and left a
  // null pointer.
  ASSERT_NE(got[0], nullptr);
  for (const auto& e : got) EXPECT_EQ(e, got[0]);
  EXPECT_FALSE(got[0]->read_only());
}

TEST(EngineToolsOpening, ReadOnlyServerRetriesOnceTheDatabaseExists) {
  ToolsFixture kb(read_only_settings());
  ::testing::internal::CaptureStderr();
  auto before = kb.tools().engine();
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(before.has_value());
  EXPECT_TRUE(before.error().to_string().starts_with(
      "could not open the engine in read-only mode (the knowledge base must first be built by "
      "the desktop app or the CLI): Config error: knowledge base database does not exist: "))
      << before.error().to_string();
  EXPECT_EQ(stderr_text.find(kFallbackLine), std::string::npos);

  // The tools are not rebuilt here: the same backend that just failed must succeed, which shows
  // that the failure was not kept.
  kb.ingest_separately();  // the desktop app builds the knowledge base meanwhile
  auto after = kb.tools().engine();
  ASSERT_TRUE(after.has_value()) << after.error().to_string();
  EXPECT_TRUE((*after)->read_only());
  // A further call returns the same engine rather than opening another.
  EXPECT_EQ(*kb.tools().engine(), *after);
}

// A failure that mentions a lock is shown as it is: the server never switches to read-only.
TEST(EngineToolsOpening, FailureThatOnlyMentionsALockDoesNotFallBack) {
  struct Case {
    const char* name;
    std::function<void(config::Config&, const std::filesystem::path&)> break_config;
  };
  // Both cases fail for reasons that have nothing to do with a lock, but carry "lock" in a name
  // that ends up in the message: "lockstep-reranker" and "model_lock_missing".
  const Case cases[] = {
      {"invalid configuration",
       [](config::Config& c, const std::filesystem::path&) {
         c.rerank_enabled = true;
         c.rerank_model = "lockstep-reranker";
       }},
      {"missing model folder",
       [](config::Config& c, const std::filesystem::path& data) {
         c.model_cache_dir = data / "model_lock_missing";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsFixture kb({}, Ingested::No);
    c.break_config(kb.config(), kb.data());
    // Rebuilt after the change so that the tools under test are made from the broken
    // configuration.
    kb.rebuild_tools({});
    ::testing::internal::CaptureStderr();
    auto opened = kb.tools().engine();
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().to_string().starts_with("could not open the engine: "))
        << opened.error().to_string();
    // Makes sure the word did reach the message; without it the case would prove nothing about the
    // fallback.
    EXPECT_NE(opened.error().to_string().find("lock"), std::string::npos)
        << opened.error().to_string();
    EXPECT_EQ(stderr_text.find(kFallbackLine), std::string::npos) << stderr_text;
  }
}

TEST(EngineToolsOpening, ReleaseWriterOnANeverOpenedBackendOpensNothing) {
  ToolsFixture kb;
  kb.tools().release_writer();
  // The database file is the evidence: its absence shows that nothing was opened just to be
  // released.
  EXPECT_FALSE(std::filesystem::exists(kb.config().sqlite_path));
  // The backend still opens on the next call.
  EXPECT_TRUE(kb.tools().engine().has_value());
}

TEST(EngineToolsAccessors, ReportTheSettingsNotTheEngineMode) {
  struct Case {
    bool allow_write, allow_maintenance, read_only;
    bool writes, maintenance;
  };
  // read_only overrides both permissions: the last case allows writes and maintenance, yet reports
  // neither.
  const Case cases[] = {
      {false, false, false, false, false},
      {true, true, false, true, true},
      {true, true, true, false, false},
  };
  for (const Case& c : cases) {
    McpSettings settings;
    settings.allow_write = c.allow_write;
    settings.allow_maintenance = c.allow_maintenance;
    settings.read_only = c.read_only;
    ToolsFixture kb(settings);
    const EngineTools& tools = kb.tools();
    EXPECT_EQ(tools.writes_enabled(), c.writes);
    EXPECT_EQ(tools.maintenance_enabled(), c.maintenance);
    EXPECT_EQ(tools.read_only(), c.read_only);
    EXPECT_EQ(tools.write_dir(), "_inbox_mcp");
    EXPECT_EQ(tools.vault(), kb.vault());
    EXPECT_EQ(tools.settings(), settings);
    ASSERT_TRUE(tools.usage().has_value());
    EXPECT_EQ(tools.usage()->daily_limit, settings.daily_token_budget);
    EXPECT_EQ(tools.usage()->path, kb.usage_ledger());
  }
}

}  // namespace
}  // namespace quillmere::mcp
