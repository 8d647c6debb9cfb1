// ask_kb past its time limit in a real server process, against a model service that answers
// only after a minute: the model request is aborted, the engine is free for a reindex, and
// what the question cost is in the usage file.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "ask_scope_helpers.hpp"
#include "support/agent_process.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::mcp {
namespace {

using namespace std::chrono_literals;
using testing::tool_call_line;

// Bounds that only a hang reaches: the abort itself takes about a second.
constexpr auto kReplyWait = 30s;

nlohmann::json reply_of(testing::AgentProcess& server, const std::string& line) {
  EXPECT_TRUE(server.send_line(line));
  auto reply = server.read_line(kReplyWait);
  if (!reply) return nlohmann::json();
  return nlohmann::json::parse(*reply);
}

std::string text_of(const nlohmann::json& reply) {
  return reply["result"]["content"][0]["text"].get<std::string>();
}

TEST(AskTimeoutProcess, TheModelRequestIsAbortedTheEngineFreedAndTheCostBooked) {
  testing::FakeLlmServer llm;
  llm.set_responder([](const testing::RecordedRequest&) {
    auto reply = testing::FakeLlmReply::openai_text("Six hours [S1].", "main-model",
                                                    providers::TokenUsage{10, 5});
    reply.response_delay = 60s;
    return reply;
  });
  testing::EngineFolder folder;
  folder.write_sample_vault();
  const auto home = folder.root() / "home";
  auto env = testing::agent_env(folder.vault(), folder.data(), home);
  env["LLM_BASE_URL"] = llm.base_url();
  env["LLM_MODEL"] = "main-model";
  env["QUILLMERE_MCP_ASK_TIMEOUT_SECS"] = "1";
  env["QUILLMERE_MCP_ALLOW_MAINTENANCE"] = "1";
  testing::AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, env);
  ASSERT_TRUE(server.started());

  const auto ingested = reply_of(server, tool_call_line(1, "ingest_now"));
  ASSERT_FALSE(ingested["result"]["isError"].get<bool>()) << ingested.dump();

  const auto asked = reply_of(
      server,
      tool_call_line(2, "ask_kb", R"({"question":"How many hours of sun do tomatoes need?"})"));
  ASSERT_TRUE(asked["result"]["isError"].get<bool>()) << asked.dump();
  EXPECT_EQ(text_of(asked),
            "ask timed out (1 s). Reduce the number of sources, ask a shorter question, or raise "
            "ask_timeout_secs in mcp.json");
  EXPECT_EQ(llm.request_count(), 1u);

  // The reindex needs the engine to itself: it gets it although the model never answered.
  const auto reindexed = reply_of(server, tool_call_line(3, "reindex"));
  ASSERT_TRUE(reindexed.is_object()) << "no reply to the reindex";
  EXPECT_FALSE(reindexed["result"]["isError"].get<bool>()) << reindexed.dump();
  EXPECT_TRUE(text_of(reindexed).starts_with("reindex complete")) << reindexed.dump();

  EXPECT_EQ(server.finish(kReplyWait), 0);
  const auto lines = testing::ledger_lines(home / "usage.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["tool"], "ask_kb");
  // The service reported nothing for the aborted call: its prompt is booked by estimate.
  EXPECT_GT(lines[0]["tokens"].get<uint64_t>(), 50u);
}

}  // namespace
}  // namespace quillmere::mcp
