// Asking through the engine with the fake language-model service: plain and streaming
// questions, and the exchange stored in a named session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stop_token>

#include "async/channel.hpp"
#include "engine/engine.hpp"
#include "storage/sqlite/chat.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::engine {
namespace {

using storage::sqlite::ChatMessage;

// Builds an ingested sample vault whose engine talks to the fake server, plus one empty session.
// The server and folder are declared before the engine, so they outlive it on destruction.
class EngineAsk : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write_sample_vault();
    // The address and model must be set before connect, which hands the configuration to the
    // engine.
    folder.config().llm_base_url = server.base_url();
    folder.config().llm_model = "main-model";
    engine = folder.connect();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->ingest({}).has_value());
    pool = *engine->pool();
    session = *storage::sqlite::create_session(*pool, "garden", "all");
  }

  // The limit of 10 is well above the two rows one exchange writes, so extra rows would show up in
  // the counts.
  std::vector<ChatMessage> messages() {
    return *storage::sqlite::session_messages(*pool, session, 10);
  }

  testing::FakeLlmServer server;
  testing::EngineFolder folder;
  EnginePtr engine;
  std::optional<storage::sqlite::DbPool> pool;
  std::string session;
};

TEST_F(EngineAsk, NamedSessionStoresTheExchange) {
  // The reply has to be queued before the question is asked, because ask only returns once it has
  // its answer.
  server.enqueue(testing::FakeLlmReply::openai_text("Tomatoes need six hours of sun [S1]."));
  AskRequest request{"How many hours of sun do tomatoes need?"};
  request.session_id = session;
  auto response = engine->ask(request);
  ASSERT_TRUE(response.has_value()) << response.error().to_string();

  auto stored = messages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].role, "user");
  EXPECT_EQ(stored[0].content, request.question);
  // Only the assistant's row carries a retrieval status; the user's row leaves it null.
  EXPECT_FALSE(stored[0].retrieval_status.has_value());
  EXPECT_EQ(stored[1].role, "assistant");
  EXPECT_EQ(stored[1].content, response->answer);
  EXPECT_EQ(stored[1].retrieval_status, std::string(retrieval::to_string(response->status)));
  // Sources are stored as JSON text, one array element for each source of the response.
  auto sources = nlohmann::json::parse(stored[1].sources_json.value());
  ASSERT_TRUE(sources.is_array());
  EXPECT_EQ(sources.size(), response->sources.size());
}

TEST_F(EngineAsk, WithoutOrWithAnUnknownSessionNothingIsStored) {
  server.enqueue(testing::FakeLlmReply::openai_text("answer [S1]"));
  server.enqueue(testing::FakeLlmReply::openai_text("answer [S1]"));
  EXPECT_TRUE(engine->ask(AskRequest{"alpha project owner"}).has_value());
  AskRequest unknown{"alpha project owner"};
  // An unknown session is refused outright, not created and not treated as a question without a
  // session.
  unknown.session_id = "nope";
  auto refused = engine->ask(unknown);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Invalid data: session not found: nope");
  // Reads the fixture's own session, which neither question named.
  EXPECT_TRUE(messages().empty());
}

// A question stopped before it starts fails as cancelled, with the text the front ends have
// always shown; a question refused for its input is no cancellation.
TEST_F(EngineAsk, AStoppedQuestionFailsAsCancelledAndARefusedOneDoesNot) {
  std::stop_source stop;
  // The stop is requested before ask is called, so the question must end before it reaches the
  // model or the session; the empty request list and message list below check both.
  stop.request_stop();
  AskRequest stopped{"alpha project owner"};
  stopped.session_id = session;
  stopped.options.cancel = stop.get_token();
  auto cancelled = engine->ask(stopped);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().reason(), ErrorReason::Cancelled);
  EXPECT_EQ(cancelled.error().to_string(), "Invalid data: the question was cancelled");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(messages().empty());

  AskRequest unknown{"alpha project owner"};
  unknown.session_id = "nope";
  auto refused = engine->ask(unknown);
  ASSERT_FALSE(refused.has_value());
  // Both errors read "Invalid data: ...", so callers have to tell them apart by the reason and not
  // by the text.
  EXPECT_NE(refused.error().reason(), ErrorReason::Cancelled);
}

TEST_F(EngineAsk, StreamingSendsFragmentsAndClosesTheSink) {
  server.enqueue(testing::FakeLlmReply::openai_stream({"Tomatoes ", "need sun [S1]."}));
  // The channel is read only after ask_streaming has returned, on the same thread. It must
  // therefore hold the fragments without making the sender wait for a reader.
  auto sink = std::make_shared<async::Channel<std::string>>();
  AskRequest request{"Tomatoes need six hours of sun"};
  request.session_id = session;
  request.options.relaxed = true;
  auto response = engine->ask_streaming(request, sink);
  ASSERT_TRUE(response.has_value()) << response.error().to_string();
  std::string streamed;
  while (auto fragment = sink->receive()) streamed += *fragment;  // ends: the sink is closed
  ASSERT_EQ(server.requests().size(), 1u) << "relaxed: the question reaches the model";
  EXPECT_EQ(streamed, "Tomatoes need sun [S1].");
  // A streamed answer is stored as one assistant row beside the question, not one row per
  // fragment.
  EXPECT_EQ(messages().size(), 2u);

  // Once the writer is released, the same request is refused with the rebuilding message. The sink
  // must be closed on this path as well, or a reader would wait for fragments that never come. A
  // second sink is needed because the first is already closed.
  engine->release_writer();
  auto sink2 = std::make_shared<async::Channel<std::string>>();
  auto released = engine->ask_streaming(request, sink2);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().message(), kRebuildingMessage);
  EXPECT_FALSE(sink2->receive().has_value());
}

}  // namespace
}  // namespace quillmere::engine
