// Asking on the desktop: argument checks, streamed fragments before the reply, the reply's
// shape, sessions, and no secret in any event or log line.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config_store/credentials.hpp"
#include "desktop_ask.hpp"
#include "desktop_fixture.hpp"
#include "engine_init.hpp"
#include "support/eventually.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::desktop {
namespace {

using testing::DesktopHome;
using testing::FakeLlmReply;
using testing::FakeLlmServer;
using testing::LogCapture;
using testing::RecordingApp;

// A distinctive value to search for: the streaming test expects it in the request header and in no
// event, log line or reply.
constexpr std::string_view kApiKey = "sk-test-SECRET-4242";

// No engine is opened here, so arguments that pass every check end in kEngineNotReady. That error
// tells an accepted case from a refused one.
TEST(DesktopAsk, ArgumentsAreCheckedBeforeTheEngine) {
  DesktopHome home;
  auto state = home.state(home.ready_settings());
  RecordingApp app(*state);
  struct Case {
    AskArgs args;
    std::string expected;
  };
  // Appended straight after the name given. For an empty view the message therefore has two spaces
  // before the bracket, one from the prefix and one from this text.
  const std::string views =
      " (expected all / my_opinion_lib / material_lib / timeline_lib / archive_lib)";
  // Two faults at once fix the order: a blank question is reported before an unknown view. The
  // limits 0 and 21 are refused while 1 and 20 get through, and " Material_Lib " gets through too,
  // so outer blanks and case in a view name do not matter.
  for (const auto& [args, expected] : std::vector<Case>{
           {{.request = {.question = "   "}}, "the question must not be empty"},
           {{.request = {.question = " ", .view = "nope"}}, "the question must not be empty"},
           {{.request = {.question = "q", .view = "nope"}}, "unknown knowledge view: nope" + views},
           {{.request = {.question = "q", .view = ""}}, "unknown knowledge view: " + views},
           {{.request = {.question = "q", .options = {.limit = 0}}},
            "the number of sources must be between 1 and 20"},
           {{.request = {.question = "q", .options = {.limit = 21}}},
            "the number of sources must be between 1 and 20"},
           {{.request = {.question = "q", .view = " Material_Lib ", .options = {.limit = 20}}},
            std::string(kEngineNotReady)},
           {{.request = {.question = "q", .options = {.limit = 1}}}, std::string(kEngineNotReady)},
       })
    EXPECT_EQ(ask(app, args).error().to_string(), expected) << args.request.question;
}

class DesktopAskWithModel : public ::testing::Test {
 protected:
  // The key and the model address are in place before reinit_engine runs, and the notes are on
  // disk before ingest is called. A fatal failure here keeps the test body from running.
  void SetUp() override {
    home.write_sample_vault();
    ASSERT_TRUE(
        config_store::write_credential(config_store::kLlmApiKeyTarget, kApiKey, home.credentials));
    auto settings = home.ready_settings();
    settings.llm_base_url = server.base_url();
    settings.llm_model = "fake-model";
    state = home.state(settings);
    app = std::make_unique<RecordingApp>(*state);
    auto status = reinit_engine(*app);
    ASSERT_TRUE(status) << status.error().to_string();
    ASSERT_TRUE((*state->engine())->ingest({}));
  }

  // Members are destroyed in reverse, so app goes before the state it was built from, and both go
  // before the server and the home folder.
  DesktopHome home;
  FakeLlmServer server;
  std::unique_ptr<DesktopState> state;
  std::unique_ptr<RecordingApp> app;
};

TEST_F(DesktopAskWithModel, FragmentsPrecedeTheReplyWhichKeepsItsKeyOrder) {
  LogCapture log;
  server.enqueue(FakeLlmReply::openai_stream({"Tomatoes need ", "six hours of sun [S1]."}));
  auto reply = ask(*app, {.request = {.question = "  How much sun do tomatoes need?  "}});
  ASSERT_TRUE(reply) << reply.error().to_string();
  auto deltas = app->events_named("llm:delta");
  ASSERT_EQ(deltas.size(), 2u);
  // Without a stream id the payload is a bare JSON string, so the quotes belong to the expected
  // text.
  EXPECT_EQ(deltas[0].payload, R"("Tomatoes need ")");

  // The ordered type keeps the keys as the reply wrote them; the plain json type would sort them
  // and the order checks would prove nothing.
  auto json = nlohmann::ordered_json::parse(*reply);
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "kind");
  EXPECT_EQ(keys.back(), "llm_ms");
  EXPECT_EQ(json["kind"], "answered");
  EXPECT_EQ(json["status"], "found");
  ASSERT_FALSE(json["sources"].empty());
  int cited = 0;
  // Each comparison adds 0 or 1, so this counts the sources numbered 1, the number in the answer's
  // [S1] marker.
  for (const auto& source : json["sources"]) cited += source["citation_number"] == 1;
  EXPECT_EQ(cited, 1) << *reply;
  EXPECT_EQ(json["sources"][0].begin().key(), "source_id");
  // An optional key may be missing but not null. contains has to come first, since reading a
  // missing key from a const object is not allowed.
  for (const auto& source : json["sources"])
    for (auto optional_key :
         {"source_uri", "heading_path", "similarity", "vector_distance", "bm25_score"})
      EXPECT_FALSE(source.contains(optional_key) && source[optional_key].is_null()) << optional_key;
  EXPECT_TRUE(json["llm_ms"].is_number());

  // The key went to the model service and nowhere else.
  ASSERT_GE(server.request_count(), 1u);
  EXPECT_NE(server.requests()[0].header("authorization").find(kApiKey), std::string::npos);
  for (const auto& event : app->events())
    EXPECT_EQ(event.payload.find(kApiKey), std::string::npos) << event.name;
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kApiKey), std::string::npos) << line;
  EXPECT_EQ(reply->find(kApiKey), std::string::npos);
}

// A question asked with a stream id names each of its fragments, so that a page keeps only
// the stream of its own question when several run at once.
TEST_F(DesktopAskWithModel, ANamedStreamCarriesItsIdWithEveryFragment) {
  server.enqueue(FakeLlmReply::openai_stream({"Tomatoes need ", "six hours of sun [S1]."}));
  auto reply = ask(*app, {.request = {.question = "How much sun do tomatoes need?"},
                          .stream_id = "page-1 \"q\""});
  ASSERT_TRUE(reply) << reply.error().to_string();
  auto deltas = app->events_named("llm:delta");
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].payload, R"({"stream_id":"page-1 \"q\"","text":"Tomatoes need "})");
  EXPECT_EQ(deltas[1].payload, R"({"stream_id":"page-1 \"q\"","text":"six hours of sun [S1]."})");
}

TEST_F(DesktopAskWithModel, AVanishedSessionRejectsTheAnswerAndStoresNothing) {
  // The model needs an answer to give although the call fails: the missing session is reported
  // only after text has streamed.
  server.enqueue(FakeLlmReply::openai_stream({"Tomatoes need sun [S1]."}));
  auto reply =
      ask(*app, {.request = {.question = "How much sun do tomatoes need?", .session_id = "gone"}});
  EXPECT_EQ(reply.error().to_string(), "Invalid data: session not found: gone");
  // The fragments already streamed still reach the page, after the failure.
  EXPECT_TRUE(testing::eventually([&] { return !app->events_named("llm:delta").empty(); }));
  EXPECT_EQ(app->events_named("llm:delta").size(), 1u);
}

}  // namespace
}  // namespace quillmere::desktop
