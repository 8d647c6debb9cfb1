// Ask waits for the chat service; until then it fails clearly and a streaming caller's
// channel still closes.
#include <gtest/gtest.h>

#include <future>

#include "async/channel.hpp"
#include "engine/engine.hpp"
#include "engine_fixture.hpp"

namespace quillmere::engine {
namespace {

TEST(EngineNotBuiltYet, AskSaysSoAndClosesTheSink) {
  testing::EngineFolder folder;
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  auto sink = std::make_shared<async::Channel<std::string>>();
  auto asked = engine->ask_streaming(AskRequest{"q"}, sink, false);
  ASSERT_FALSE(asked.has_value());
  EXPECT_NE(asked.error().message().find("not built yet"), std::string::npos);
  // receive() returns only once the sending side is closed.
  auto closed = std::async(std::launch::async, [&] { return sink->receive(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(closed.get().has_value());
  EXPECT_FALSE(engine->ask(AskRequest{"q"}).has_value());
}

}  // namespace
}  // namespace quillmere::engine
