// The client against the fake service over real HTTP on the loopback interface.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "async/channel.hpp"
#include "config/config.hpp"
#include "providers/llm/client.hpp"
#include "providers/llm/log.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::providers::llm {
namespace {

using quillmere::testing::FakeLlmReply;
using quillmere::testing::FakeLlmServer;
using quillmere::testing::openai_delta_event;
using quillmere::testing::sse_data;

// Used both to configure clients and as the text searched for in the key test, so it must be
// distinctive enough not to turn up in output by chance.
constexpr const char* kKey = "sk-test-KNOWN-KEY-0123456789abcdef";

// The same question for every test here. The exact body compared in OpenAiPlainAnswer is built
// from these values, so a change here must be made there too.
ChatRequest question() {
  ChatRequest request;
  request.messages = {LlmMessage::user("What did I write about tea?")};
  request.system = "Answer from the evidence.";
  request.max_tokens = 320;
  request.temperature = 0.2f;
  return request;
}

// Takes what is already queued without waiting for more. It is called after chat_stream has
// returned, when no further fragments are due.
std::vector<std::string> drain(const TextSink& sink) {
  std::vector<std::string> fragments;
  while (auto fragment = sink->try_receive()) fragments.push_back(std::move(*fragment));
  return fragments;
}

// GoogleTest builds a new fixture for each test, so each starts with its own server and
// requests().at(0) is the first request of that test.
class LlmOverHttp : public ::testing::Test {
 protected:
  // The base URL deliberately ends in a slash: the path checks on /v1/chat/completions and
  // /v1/messages then show that joining doesn't double it. A refused configuration makes value()
  // throw, which fails the test.
  std::shared_ptr<LlmClient> make(const std::string& style = "openai", size_t timeout_secs = 10,
                                  const std::string& base_path = "/v1") {
    auto config = config::Config::defaults();
    config.llm_base_url = server.base_url() + base_path + "/";
    config.llm_model = "configured-model";
    config.llm_api_key = kKey;
    config.llm_api_style = style;
    config.llm_timeout_secs = timeout_secs;
    return LlmClient::from_config(config).value();
  }

  FakeLlmServer server;
};

TEST_F(LlmOverHttp, OpenAiPlainAnswer) {
  server.enqueue(FakeLlmReply::openai_text("<think>weighing it</think>\n\nGreen tea [1].",
                                           "served-model", TokenUsage{11, 22}));
  auto completion = make("openai")->chat(question());
  ASSERT_TRUE(completion) << completion.error().to_string();
  // The think block and the blank lines after it are removed from the answer. The model is the one
  // the service names, not the configured one.
  EXPECT_EQ(completion->text, "Green tea [1].");
  EXPECT_EQ(completion->model, "served-model");
  EXPECT_EQ(completion->usage, (TokenUsage{11, 22}));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request.header("content-type"), "application/json");
  // An Expect: 100-continue header would make the client wait for an interim reply before sending
  // its body.
  EXPECT_FALSE(request.has_header("expect"));
  // Comparing the whole text works because the JSON keys are written in sorted order. The system
  // prompt goes first as a message of its own, and 0.2f widened to double prints as
  // 0.20000000298023224.
  EXPECT_EQ(
      request.body,
      R"({"max_tokens":320,"messages":[{"content":"Answer from the evidence.","role":"system"},)"
      R"({"content":"What did I write about tea?","role":"user"}],"model":"configured-model",)"
      R"("stream":false,"temperature":0.20000000298023224})");
}

TEST_F(LlmOverHttp, AnthropicPlainAnswer) {
  server.enqueue(FakeLlmReply::anthropic_text("Oolong [2].", "claude-fake", TokenUsage{7, 3}));
  auto completion = make("anthropic")->chat(question());
  ASSERT_TRUE(completion) << completion.error().to_string();
  EXPECT_EQ(completion->text, "Oolong [2].");
  EXPECT_EQ(completion->model, "claude-fake");
  EXPECT_EQ(completion->usage, (TokenUsage{7, 3}));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/v1/messages");
  // This style sends the key bare in its own header, with no bearer token, and passes the system
  // prompt as a top-level field rather than a message.
  EXPECT_EQ(request.header("x-api-key"), kKey);
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(request.has_header("authorization"));
  EXPECT_EQ(request.json()["system"], "Answer from the evidence.");
}

TEST_F(LlmOverHttp, ResponseFields) {
  auto openai = make("openai");
  auto anthropic = make("anthropic");
  struct Case {
    const char* name;
    std::shared_ptr<LlmClient> client;
    const char* response;
    // A leading "!" marks an expected provider error, whose message is the rest of the string;
    // otherwise this is the expected answer text.
    std::string text_or_error;
    std::string model;
    std::optional<TokenUsage> usage;
  };
  // An absent usage object gives no usage at all, while a null one gives zero counts. 4294967301
  // is 2^32 + 5 and must be held at 4294967295 rather than wrap to 5; a count sent as a string
  // reads as 0, and a model that isn't a string falls back to the configured name. The error
  // messages quote the body re-serialised with sorted keys, hence "a" before "b" before "choices".
  const std::vector<Case> cases = {
      {"no model, no usage", openai, R"({"choices":[{"message":{"content":" hi "}}]})", "hi",
       "configured-model", std::nullopt},
      {"usage without completion count", openai,
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":9}})", "x",
       "configured-model", TokenUsage{9, 0}},
      {"usage null", openai, R"({"choices":[{"message":{"content":"x"}}],"usage":null})", "x",
       "configured-model", TokenUsage{0, 0}},
      {"counts past 32 bits held at the largest, junk is 0", openai,
       R"({"choices":[{"message":{"content":"x"}}],"model":7,)"
       R"("usage":{"prompt_tokens":4294967301,"completion_tokens":"5"}})",
       "x", "configured-model", TokenUsage{UINT32_MAX, 0}},
      {"anthropic names", anthropic,
       R"({"content":[{"type":"text","text":"y"}],"model":"c","usage":{"input_tokens":3,"output_tokens":4}})",
       "y", "c", TokenUsage{3, 4}},
      {"openai content missing", openai,
       R"({"choices":[{"message":{"content":null}}],"b":1,"a":2})",
       "!OpenAI-compatible response is missing choices[0].message.content: "
       R"({"a":2,"b":1,"choices":[{"message":{"content":null}}]})",
       "", std::nullopt},
      {"anthropic first block not text", anthropic,
       R"({"content":[{"type":"tool_use","id":"t"},{"type":"text","text":"z"}]})",
       "!Anthropic response is missing content[0].text: "
       R"({"content":[{"id":"t","type":"tool_use"},{"text":"z","type":"text"}]})",
       "", std::nullopt},
  };
  for (const auto& c : cases) {
    server.enqueue(FakeLlmReply::json(nlohmann::json::parse(c.response)));
    auto completion = c.client->chat(question());
    if (c.text_or_error.starts_with("!")) {
      ASSERT_FALSE(completion) << c.name;
      EXPECT_EQ(completion.error(), Error::provider(c.text_or_error.substr(1))) << c.name;
      // A failed call holds no completion, so the field checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(completion) << c.name << ": " << completion.error().to_string();
    EXPECT_EQ(completion->text, c.text_or_error) << c.name;
    EXPECT_EQ(completion->model, c.model) << c.name;
    EXPECT_EQ(completion->usage, c.usage) << c.name;
  }
}

TEST_F(LlmOverHttp, ErrorStatusesCarryTheStatusAndTheStartOfTheBody) {
  // The quoted body is cut after 300 characters, not bytes: 299 x and the whole of 茶, which takes
  // three bytes in UTF-8. A cut at 300 bytes would split that character.
  const std::string long_body = std::string(299, 'x') + "茶叶" + std::string(50, 'y');
  struct Case {
    FakeLlmReply reply;
    std::string expected;
  };
  // Bodies are decoded by their declared charset, so the Latin-1 byte E9 becomes é. An unknown
  // charset is read as UTF-8, where FF is invalid and turns into U+FFFD, the bytes EF BF BD.
  // Status 599 has no standard reason phrase and gets a placeholder.
  const std::vector<Case> cases = {
      {FakeLlmReply::error(401, R"({"error":"invalid key"})"),
       R"(LLM returned HTTP 401 Unauthorized: {"error":"invalid key"})"},
      {FakeLlmReply::error(429, "slow down", "text/plain"),
       "LLM returned HTTP 429 Too Many Requests: slow down"},
      {FakeLlmReply::error(500, long_body),
       "LLM returned HTTP 500 Internal Server Error: " + std::string(299, 'x') + "茶"},
      {FakeLlmReply::error(599, ""), "LLM returned HTTP 599 <unknown status code>: "},
      {FakeLlmReply::error(400, "caf\xE9", "text/plain; charset=ISO-8859-1"),
       "LLM returned HTTP 400 Bad Request: café"},
      {FakeLlmReply::error(400, "bad \xFF byte", "text/plain; charset=no-such-charset"),
       "LLM returned HTTP 400 Bad Request: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& style : {"openai", "anthropic"}) {
    auto client = make(style);
    for (const auto& c : cases) {
      // Queued twice because the plain and the streamed call each use up one reply; both must
      // report the same message.
      server.enqueue(c.reply);
      server.enqueue(c.reply);
      EXPECT_EQ(client->chat(question()).error(), Error::provider(c.expected));
      EXPECT_EQ(client->chat_stream(question(), nullptr).error(), Error::provider(c.expected));
    }
  }
}

TEST_F(LlmOverHttp, RedirectsAreNotFollowed) {
  auto redirect = FakeLlmReply::error(302, "moved", "text/plain");
  // A responder answers any number of requests, unlike a single queued reply, so the count of 1
  // below shows that the client stopped at the 302 and reported it like other error statuses.
  server.set_responder([&](const auto&) { return redirect; });
  EXPECT_EQ(make()->chat(question()).error(),
            Error::provider("LLM returned HTTP 302 Found: moved"));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(LlmOverHttp, BodiesThatAreNotAnswers) {
  auto client = make();
  // The error helper is used here only to send a body of any type; the status is 200, so the
  // failure comes from parsing. Only the start of the message is compared, as the rest is the
  // parser's own wording.
  server.enqueue(FakeLlmReply::error(200, "<html>gateway</html>", "text/html"));
  auto not_json = client->chat(question());
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().message().starts_with("LLM response is not valid JSON: "))
      << not_json.error().message();

  // A charset the client does not know is read as UTF-8.
  auto odd_charset = FakeLlmReply::openai_text("été");
  odd_charset.content_type = "application/json; charset=x-unheard-of";
  server.enqueue(odd_charset);
  EXPECT_EQ(client->chat(question()).value().text, "été");
}

TEST_F(LlmOverHttp, UnreachableService) {
  std::string base_url;
  {
    // This server lives only for the inner scope. Its address is kept, so the calls below go to a
    // port it no longer serves.
    FakeLlmServer gone;
    base_url = gone.base_url();
  }
  auto config = config::Config::defaults();
  config.llm_base_url = base_url;
  config.llm_model = "m";
  auto client = LlmClient::from_config(config).value();
  // The base URL has no trailing slash here, unlike the one in make(), so the client has to add
  // it.
  const std::string url = base_url + "/chat/completions";
  auto plain = client->chat(question());
  EXPECT_TRUE(plain.error().message().starts_with("LLM request failed (" + url + "): "))
      << plain.error().message();
  // The two kinds of call differ in the start of the message, which tells a failed streaming
  // request from a plain one.
  auto streamed = client->chat_stream(question(), nullptr);
  EXPECT_TRUE(
      streamed.error().message().starts_with("LLM streaming request failed (" + url + "): "))
      << streamed.error().message();
}

TEST_F(LlmOverHttp, OpenAiStreamSendsVisibleFragmentsInOrder) {
  // The think block spans two deltas and must vanish entirely. The "<" ending " tea <" could open
  // a tag, so it is held back until "3" shows that it doesn't: the sink gets " tea " and then "<3
  // [1].".
  server.enqueue(
      FakeLlmReply::openai_stream({"<think>let me", " see</think>", "Green", " tea <", "3 [1]."},
                                  "served-model", TokenUsage{40, 5}));
  auto sink = std::make_shared<async::Channel<std::string>>();
  auto completion = make("openai")->chat_stream(question(), sink);
  ASSERT_TRUE(completion) << completion.error().to_string();
  EXPECT_EQ(drain(sink), (std::vector<std::string>{"Green", " tea ", "<3 [1]."}));
  // The returned text is the visible fragments joined together, so a caller sees the same answer
  // with or without a sink.
  EXPECT_EQ(completion->text, "Green tea <3 [1].");
  EXPECT_EQ(completion->model, "served-model");
  EXPECT_EQ(completion->usage, (TokenUsage{40, 5}));
  EXPECT_EQ(server.requests().at(0).json()["stream"], true);
  // Usage is still read when the service sends it unasked; only the request for it is left out on
  // this endpoint.
  EXPECT_FALSE(server.requests().at(0).json().contains("stream_options"));
}

TEST_F(LlmOverHttp, AnthropicStreamReportsTheClientModelAndTheOutputCount) {
  server.enqueue(FakeLlmReply::anthropic_stream({"Oo", "long"}, "claude-fake", TokenUsage{50, 7}));
  auto sink = std::make_shared<async::Channel<std::string>>();
  auto completion = make("anthropic")->chat_stream(question(), sink);
  ASSERT_TRUE(completion) << completion.error().to_string();
  EXPECT_EQ(drain(sink), (std::vector<std::string>{"Oo", "long"}));
  EXPECT_EQ(completion->text, "Oolong");
  // Unlike the plain call, a stream in this style keeps the configured model name and takes only
  // the output count: of 50 and 7, the input side stays 0.
  EXPECT_EQ(completion->model, "configured-model");
  EXPECT_EQ(completion->usage, (TokenUsage{0, 7}));
  EXPECT_EQ(server.requests().at(0).json()["stream"], true);
}

TEST_F(LlmOverHttp, StreamOnAMiniMaxEndpointAsksForUsage) {
  server.enqueue(FakeLlmReply::openai_stream({"ok"}, "MiniMax-M3", TokenUsage{1, 2}));
  // Only the base path differs from the other streaming tests, and the request still names
  // "configured-model", so the URL is what makes the client ask for usage. The served model name
  // arrives too late to matter.
  auto client = make("openai", 10, "/minimax/v1");
  ASSERT_TRUE(client->chat_stream(question(), nullptr));
  EXPECT_EQ(server.requests().at(0).json()["stream_options"],
            (nlohmann::json{{"include_usage", true}}));
}

constexpr auto kStall = std::chrono::milliseconds(3000);  // beyond the 1 s time-out below

TEST_F(LlmOverHttp, StreamStopsReadingAtDone) {
  // Were the client still reading after [DONE], it would run into the stall and time out.
  server.enqueue(FakeLlmReply::event_stream(
      {openai_delta_event("a") + sse_data("[DONE]") + openai_delta_event("b"),
       openai_delta_event("c")},
      kStall));
  auto completion = make("openai", 1)->chat_stream(question(), nullptr);
  ASSERT_TRUE(completion) << completion.error().to_string();
  EXPECT_EQ(completion->text, "a");
}

TEST_F(LlmOverHttp, StreamIgnoresAnUnterminatedLastLine) {
  // The second event has no newline at its end. A line is handled only once it is complete, so
  // "lost" is dropped without an error when the stream closes.
  server.enqueue(FakeLlmReply::event_stream(
      {openai_delta_event("kept"), R"(data: {"choices":[{"delta":{"content":"lost"}}]})"}));
  auto sink = std::make_shared<async::Channel<std::string>>();
  EXPECT_EQ(make()->chat_stream(question(), sink).value().text, "kept");
  EXPECT_EQ(drain(sink), std::vector<std::string>{"kept"});
}

TEST_F(LlmOverHttp, StreamGoesOnWithoutAReceiver) {
  server.enqueue(FakeLlmReply::openai_stream({"one ", "two"}));
  auto sink = std::make_shared<async::Channel<std::string>>();
  // The receiver is closed before the call, so fragments have nowhere to go. The stream must still
  // be read to its end and the full text returned.
  sink->close_receiver();
  EXPECT_EQ(make()->chat_stream(question(), sink).value().text, "one two");
}

// One limit of 1 s runs against stalls of 3 s at three points: before the response starts, within
// a plain body, and between stream events. The start of each message tells which phase failed. The
// same client is used throughout, so a call that timed out must not spoil the next one.
TEST_F(LlmOverHttp, TimeOutCoversTheWholeExchange) {
  const std::string url = server.base_url() + "/v1/chat/completions";
  auto client = make("openai", 1);

  auto slow_start = FakeLlmReply::openai_text("never");
  // The whole reply is held back, so the call fails as a request and not as a body read.
  slow_start.response_delay = kStall;
  server.enqueue(slow_start);
  auto plain = client->chat(question());
  EXPECT_TRUE(plain.error().message().starts_with("LLM request failed (" + url + "): "))
      << plain.error().message();

  auto slow_body = FakeLlmReply::openai_text("never");
  // The first 10 bytes arrive at once and the rest after the stall, so the response has begun and
  // the time-out falls within the body.
  slow_body.chunks = {slow_body.body.substr(0, 10), slow_body.body.substr(10)};
  slow_body.chunk_delay = kStall;
  server.enqueue(slow_body);
  auto body = client->chat(question());
  EXPECT_TRUE(body.error().message().starts_with("could not read the LLM response: "))
      << body.error().message();

  server.enqueue(
      FakeLlmReply::event_stream({openai_delta_event("Hel"), openai_delta_event("lo")}, kStall));
  auto sink = std::make_shared<async::Channel<std::string>>();
  auto streamed = client->chat_stream(question(), sink);
  EXPECT_TRUE(streamed.error().message().starts_with("could not read the LLM stream: "))
      << streamed.error().message();
  EXPECT_EQ(drain(sink), std::vector<std::string>{"Hel"});  // sent fragments stay sent
}

TEST_F(LlmOverHttp, ConcurrentCallsOnOneClientAreIndependent) {
  // The reply is computed from the request itself. Queued replies wouldn't work here, because the
  // order in which eight concurrent requests arrive isn't fixed.
  server.set_responder([](const quillmere::testing::RecordedRequest& request) {
    const auto body = request.json();
    const auto prompt = body["messages"].back()["content"].get<std::string>();
    return body["stream"] == true ? FakeLlmReply::openai_stream({"re: ", prompt})
                                  : FakeLlmReply::openai_text("re: " + prompt);
  });
  auto client = make();
  // Sized before the threads start: each writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::string> answers(8);
  {
    // The jthread destructors join at the end of this scope, so the answers are complete before
    // they are compared.
    std::vector<std::jthread> callers;
    for (size_t i = 0; i < answers.size(); ++i) {
      // The index is captured by value, since the loop goes on changing its own while the threads
      // run.
      callers.emplace_back([&, i] {
        ChatRequest request = question();
        request.messages = {LlmMessage::user("q" + std::to_string(i))};
        // Odd numbers stream and even ones don't, which mixes both kinds of call on the one
        // client.
        auto completion = i % 2 ? client->chat_stream(request, nullptr) : client->chat(request);
        answers[i] = completion ? completion->text : completion.error().to_string();
      });
    }
  }
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "re: q" + std::to_string(i));
}

TEST_F(LlmOverHttp, TheKeyNeverShowsInLogsOrErrors) {
  std::ostringstream captured;
  auto capture = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto& log = logger();
  const auto previous_level = log.level();
  // A copy of the sink list, not a reference, so the old sinks survive the replacement below.
  // Trace level then lets the most detailed messages through to the capture.
  const auto previous_sinks = log.sinks();
  log.sinks() = {capture};
  log.set_level(spdlog::level::trace);

  // A careless service that echoes the credentials it received.
  server.set_responder([](const quillmere::testing::RecordedRequest& request) {
    // Joining both headers echoes the key whichever style the client uses.
    const std::string echoed = request.header("authorization") + request.header("x-api-key");
    if (request.json()["messages"].back()["content"] == "status")
      return FakeLlmReply::error(401, "bad credentials: " + echoed);
    // An empty choices array satisfies neither style, so the plain call fails with an error that
    // quotes the body, echoed key included. The "status" prompt covers the other route, an HTTP
    // error that quotes its body.
    return FakeLlmReply::json({{"choices", nlohmann::json::array()}, {"echo", echoed}});
  });
  std::vector<std::string> errors;
  for (const char* style : {"openai", "anthropic"}) {
    auto client = make(style);
    for (const char* prompt : {"status", "shape"}) {
      ChatRequest request = question();
      request.messages = {LlmMessage::user(prompt)};
      errors.push_back(client->chat(request).error().to_string());
      // A plain JSON body is no event stream: the streamed call just ends empty.
      auto streamed = client->chat_stream(request, nullptr);
      errors.push_back(streamed ? streamed->text : streamed.error().to_string());
    }
  }
  auto config = config::Config::defaults();
  config.llm_model = "m";
  config.llm_api_key = kKey;
  // Without a scheme, the URL is refused while the client is being built, so this error comes from
  // from_config and not from a call.
  config.llm_base_url = "localhost:1";
  errors.push_back(LlmClient::from_config(config).error().to_string());
  config.llm_base_url = "http://127.0.0.1:1";
  errors.push_back(LlmClient::from_config(config).value()->chat(question()).error().to_string());
  // A line break can't be part of a header value, so this key is refused at configuration, and
  // that message must not quote it either.
  config.llm_api_key = std::string(kKey) + "\n";
  errors.push_back(LlmClient::from_config(config).error().to_string());

  // The capturing sink refers to the local stream, so it has to leave the logger before this
  // function returns.
  log.sinks() = previous_sinks;
  log.set_level(previous_level);
  for (const auto& error : errors) EXPECT_EQ(error.find(kKey), std::string::npos) << error;
  // The first error is the "status" reply in the openai style. Finding the mask there proves that
  // the echoed key did reach the message and was replaced; without this, the search above could
  // pass simply because nothing was echoed.
  EXPECT_NE(errors.front().find("bad credentials: Bearer [redacted]"), std::string::npos);
  EXPECT_NE(captured.str().find("POST "), std::string::npos);  // requests were logged
  EXPECT_EQ(captured.str().find(kKey), std::string::npos) << captured.str();
}

}  // namespace
}  // namespace quillmere::providers::llm
