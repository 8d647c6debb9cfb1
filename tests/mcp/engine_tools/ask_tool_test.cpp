// ask_kb over a real engine and an ingested vault: without a language model, with the fake
// model service (citations and the usage line), past its time limit (the model call aborted,
// its prompt booked), and on engine failure.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ask_scope_helpers.hpp"
#include "mcp/usage_ledger.hpp"
#include "support/eventually.hpp"
#include "support/fake_llm_server.hpp"
#include "support/tools_fixture.hpp"
#include "text/token_estimate.hpp"

namespace quillmere::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeLlmReply;
using testing::FakeLlmServer;
using testing::Ingested;
using testing::ToolsFixture;

constexpr const char* kQuestion = "How many hours of sun do tomatoes need?";

class AskTool : public ::testing::Test {
 protected:
  // Points the tools at the fake model service.
  void use_model(McpSettings settings = {}) {
    fixture.config().llm_base_url = server.base_url();
    fixture.config().llm_model = "main-model";
    fixture.rebuild_tools(std::move(settings));
  }

  // A model service that answers only after a minute.
  void use_stalled_model(McpSettings settings) {
    use_model(std::move(settings));
    FakeLlmReply stalled =
        FakeLlmReply::openai_text("Six hours [S1].", "main-model", providers::TokenUsage{10, 5});
    stalled.response_delay = 60s;
    server.enqueue(stalled);
  }

  std::vector<Json> ledger() const { return testing::ledger_lines(fixture.usage_ledger()); }

  FakeLlmServer server;
  ToolsFixture fixture{{}, Ingested::Yes};
};

TEST_F(AskTool, WithoutAModelAnswersFromRetrievalAndRecordsNoUsage) {
  auto outcome = fixture.tools().ask_kb(testing::ask_args(kQuestion));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const std::string& text = outcome->text;
  EXPECT_TRUE(text.starts_with(std::string("question: ") + kQuestion +
                               "\nresult: no LLM configured; retrieval results below (evidence "))
      << text;
  EXPECT_NE(
      text.find("\nnote: LLM is not configured; returning retrieval results and sources only\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\nsources:\n  [1] "), std::string::npos) << text;
  EXPECT_NE(text.find(" (garden.md)\n"), std::string::npos) << text;
  EXPECT_FALSE(outcome->structured.has_value());
  EXPECT_TRUE(ledger().empty());
}

TEST_F(AskTool, ModelAnswerIsCitedAndItsTokensAreRecorded) {
  use_model();
  server.enqueue(FakeLlmReply::openai_text("Six hours of sun [S1], see also [S9] and [S7].",
                                           "main-model", providers::TokenUsage{120, 30}));
  auto outcome = fixture.tools().ask_kb(testing::ask_args(kQuestion, "auto"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const std::string& text = outcome->text;
  EXPECT_NE(text.find("\nresult: answered (evidence "), std::string::npos) << text;
  EXPECT_NE(text.find("\nSix hours of sun [1]"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nnote: LLM"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(
      "\nnote: the model cited non-existent markers S7 S9; the backend removed them.\n"))
      << text;
  EXPECT_EQ(server.request_count(), 1u);

  const auto lines = ledger();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["tool"], "ask_kb");
  EXPECT_EQ(lines[0]["tokens"], 150);
}

TEST_F(AskTool, OneTokenBelowTheBudgetStillAsksThenTheBreakerHolds) {
  McpSettings settings;
  settings.daily_token_budget = 100;
  use_model(settings);
  server.enqueue(
      FakeLlmReply::openai_text("Six hours [S1].", "main-model", providers::TokenUsage{400, 100}));
  record_usage(fixture.usage_ledger(), 99, "ask_kb");

  auto first = fixture.tools().ask_kb(testing::ask_args(kQuestion));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  auto second = fixture.tools().ask_kb(testing::ask_args(kQuestion));
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().to_string().starts_with("daily token budget exhausted (599 / 100)"))
      << second.error().to_string();
  EXPECT_EQ(server.request_count(), 1u);
}

// Ten questions at once against a daily budget that two asks spend: each waits for the cost
// of the one before to be booked, so the budget is passed by one ask at most.
TEST_F(AskTool, ConcurrentAsksCannotPassASpentBudget) {
  McpSettings settings;
  settings.daily_token_budget = 1500;
  use_model(settings);
  server.set_responder([](const testing::RecordedRequest&) {
    FakeLlmReply reply =
        FakeLlmReply::openai_text("Six hours [S1].", "main-model", providers::TokenUsage{600, 400});
    reply.response_delay = 300ms;  // a model slow enough for the asks to overlap
    return reply;
  });
  std::vector<ToolOutcome> outcomes(10);
  {
    std::vector<std::jthread> askers;
    for (ToolOutcome& outcome : outcomes)
      askers.emplace_back([&] { outcome = fixture.tools().ask_kb(testing::ask_args(kQuestion)); });
  }
  size_t answered = 0;
  for (const ToolOutcome& outcome : outcomes) {
    if (outcome) {
      ++answered;
      continue;
    }
    EXPECT_TRUE(
        outcome.error().to_string().starts_with("daily token budget exhausted (2000 / 1500)"))
        << outcome.error().to_string();
  }
  EXPECT_EQ(answered, 2u);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(usage_totals({fixture.usage_ledger(), 1500, 0}).used_today, 2000u);
}

// A cancelled question ends at once, its model request is given up and its prompt booked.
TEST_F(AskTool, ACancelledAskStopsItsModelRequest) {
  McpSettings settings;
  settings.daily_token_budget = 1000000;
  use_stalled_model(settings);
  std::stop_source cancel;
  AskKbArgs args = testing::ask_args(kQuestion);
  args.options.cancel = cancel.get_token();
  std::jthread canceller([&] {
    if (testing::eventually([&] { return server.request_count() == 1; })) cancel.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto outcome = fixture.tools().ask_kb(std::move(args));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), "the client cancelled this call");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  fixture.tools().release_writer();
  ASSERT_EQ(ledger().size(), 1u);
  EXPECT_GT(ledger()[0]["tokens"].get<uint64_t>(), 0u);
}

TEST_F(AskTool, PastTheTimeLimitTheModelCallIsAbortedAndItsPromptBooked) {
  McpSettings settings;
  settings.ask_timeout_secs = 1;
  use_stalled_model(settings);

  auto outcome = fixture.tools().ask_kb(testing::ask_args(kQuestion));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(),
            "ask timed out (1 s). Reduce the number of sources, ask a shorter question, or raise "
            "ask_timeout_secs in mcp.json");
  // Releasing the stores waits for the abandoned ask, which gives up its model call.
  fixture.tools().release_writer();
  EXPECT_EQ(server.request_count(), 1u);
  const auto lines = ledger();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["tool"], "ask_kb");
  // The service reported nothing: the prompt it was sent is booked by the token estimate.
  size_t sent = 0;
  const Json body = server.requests().at(0).json();
  for (const auto& message : body["messages"])
    sent += text::estimate_tokens(message["content"].get<std::string>());
  EXPECT_EQ(lines[0]["tokens"], sent);
}

TEST_F(AskTool, EngineFailureIsShownWithItsKind) {
  for (uint64_t timeout : {0, 30}) {
    McpSettings settings;
    settings.ask_timeout_secs = timeout;
    fixture.rebuild_tools(settings);
    ASSERT_TRUE(fixture.tools().engine().has_value());
    fixture.tools().release_writer();
    auto outcome = fixture.tools().ask_kb(testing::ask_args(kQuestion));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(),
              "Invalid data: the engine is rebuilding its index; please try again in a moment");
  }
}

}  // namespace
}  // namespace quillmere::mcp
