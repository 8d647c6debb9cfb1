// An engine opening on a thread of its own: the outcome handed out when done, failures and
// escaped exceptions, and a thread of the caller's kind.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/engine_opening.hpp"
#include "support/eventually.hpp"

namespace quillmere::engine {
namespace {

using Opened = EngineOpening::Opened;

// Pins down how an opener callable, the thread running it and a caller that polls done() and then
// wait() work together. A shared future holds the first opener back so that the unfinished state
// can be observed, and a weak pointer shows when the opener's captures are destroyed. The last
// test passes a thread starter, which returns nothing when the thread runs and a text when it
// refuses.
TEST(EngineOpeningThread, RunsOnItsOwnThreadAndHandsOutTheOutcomeWhenDone) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id opened_on;
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    EngineOpening opening([&, released]() -> Opened {
      opened_on = std::this_thread::get_id();
      released.wait();
      if (!succeeds) return fail_shown("could not open the engine: broken");
      return EnginePtr{};
    });
    // The promise can be set just once. On the first pass the opener is still blocked, so done()
    // must be false; on the second the future is already ready and the opener runs straight
    // through.
    if (succeeds) {
      EXPECT_FALSE(opening.done());
      release.set_value();
    }
    EXPECT_TRUE(testing::eventually([&] { return opening.done(); }));
    auto outcome = opening.wait();
    EXPECT_NE(opened_on, std::this_thread::get_id());
    if (succeeds) {
      EXPECT_TRUE(outcome.has_value());
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().to_string(), "could not open the engine: broken");
    }
  }
}

TEST(EngineOpeningThread, AnEscapedExceptionIsThrownToTheWaiter) {
  EngineOpening opening([]() -> Opened { throw std::runtime_error("boom"); });
  EXPECT_THROW(opening.wait(), std::runtime_error);
}

TEST(EngineOpeningThread, RunsOnTheCallersThreadsOrFailsWithTheirRefusal) {
  std::optional<std::jthread> thread;
  auto captured = std::make_shared<int>(0);
  // The shared pointer is moved into the opener next, leaving that lambda as the sole owner, so an
  // expired weak pointer means the opener itself was destroyed.
  std::weak_ptr<int> watched = captured;
  EngineOpening started([captured = std::move(captured)]() -> Opened { return EnginePtr{}; },
                        [&](std::function<void()> body) -> std::optional<std::string> {
                          thread.emplace(std::move(body));
                          return std::nullopt;
                        });
  EXPECT_TRUE(started.wait().has_value());
  EXPECT_TRUE(watched.expired()) << "what the opener captured goes before the outcome";

  EngineOpening refused([]() -> Opened { return EnginePtr{}; },
                        [](std::function<void()>) -> std::optional<std::string> {
                          return "could not start the worker: no threads";
                        });
  // No thread ever ran here: the starter's text alone completes the opening, and wait() hands it
  // out as the error.
  EXPECT_TRUE(refused.done());
  auto outcome = refused.wait();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), "could not start the worker: no threads");
}

}  // namespace
}  // namespace quillmere::engine
