// The agent server as a real process: what reaches its standard output, and how it answers
// batches on the standard streams.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/agent_process.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::mcp {
namespace {

using namespace std::chrono_literals;
using testing::AgentProcess;
using testing::tool_call_line;

// An upper bound for a whole server run, so that a hang fails instead of blocking.
constexpr auto kServerRun = 120s;

using Server = testing::AgentFolder;

// Sends every line, then collects all of standard output until the server ends. The server
// reads a line only once it has answered the one before.
std::vector<std::string> run_lines(Server& s, const std::vector<std::string>& lines,
                                   std::string* stderr_text = nullptr) {
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
  EXPECT_TRUE(server.started());
  for (const std::string& line : lines) EXPECT_TRUE(server.send_line(line));
  std::vector<std::string> out;
  EXPECT_EQ(server.finish(kServerRun, &out), 0);
  if (stderr_text) *stderr_text = server.stderr_text();
  return out;
}

TEST(AgentProcess, StandardOutputCarriesOnlyProtocolLines) {
  testing::FakeLlmServer llm;
  llm.set_responder([](const testing::RecordedRequest&) {
    return testing::FakeLlmReply::openai_text("Six hours of sun [S1].", "fast-model",
                                              providers::TokenUsage{50, 10});
  });
  const std::string ask = R"({"question":"How many hours of sun do tomatoes need?"})";
  const std::string search = R"({"query":"tomatoes sun"})";
  const std::vector<std::string> engine_calls = {
      tool_call_line(1, "ingest_now"),
      tool_call_line(2, "search_kb", search),
      tool_call_line(3, "ask_kb", ask),
      tool_call_line(4, "index_status"),
      tool_call_line(5, "reindex"),
      tool_call_line(6, "archive_doc", R"({"path":"garden.md"})"),
      tool_call_line(7, "restore_doc", R"({"path":"garden.md"})"),
      tool_call_line(8, "search_kb", search),
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> logged;  // what standard error must show instead
  };
  const std::vector<Case> cases = {
      {"fast model and reranker",
       {{"LLM_BASE_URL", llm.base_url()},
        {"LLM_MODEL", "main-model"},
        {"LLM_FAST_MODEL", "fast-model"},
        {"RERANK_ENABLED", "true"}},
       {"fast model enabled: fast-model", "reranker ready"}},
      {"model service on a closed port",
       {{"LLM_BASE_URL", "http://127.0.0.1:9/v1"}, {"LLM_MODEL", "m"}, {"LLM_FAST_MODEL", "f"}},
       {"fast model enabled: f"}},
      {"misconfigured model",
       {{"LLM_BASE_URL", "ftp://127.0.0.1/v1"}, {"LLM_MODEL", "m"}},
       {"LLM is misconfigured; running retrieval-only this time"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server s;
    s.folder.write_sample_vault();
    s.env.insert(c.env.begin(), c.env.end());
    s.env["QUILLMERE_MCP_ALLOW_MAINTENANCE"] = "1";
    std::string errors;
    const std::vector<std::string> out = run_lines(s, engine_calls, &errors);
    ASSERT_EQ(out.size(), engine_calls.size()) << errors;
    for (size_t i = 0; i < out.size(); ++i) {
      const auto reply = nlohmann::json::parse(out[i], nullptr, false);
      ASSERT_TRUE(reply.is_object()) << "not a protocol line: " << out[i].substr(0, 200);
      EXPECT_EQ(reply["jsonrpc"], "2.0");
      EXPECT_EQ(reply["id"], i + 1);
      EXPECT_TRUE(reply.contains("result")) << out[i].substr(0, 200);
    }
    for (const std::string& line : c.logged)
      EXPECT_NE(errors.find(line), std::string::npos) << line << "\n" << errors;
  }
}

TEST(AgentProcess, BatchesAreAnsweredAsTheAgreedProtocolVersionSays) {
  const std::string batch = R"([{"jsonrpc":"2.0","id":"a","method":"ping"},)"
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                            R"({"jsonrpc":"2.0","id":"b","method":"ping"}])";
  const auto initialize = [](const char* version) {
    return std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)") +
           R"("protocolVersion":")" + version + R"("}})";
  };
  const std::string pongs =
      R"([{"id":"a","jsonrpc":"2.0","result":{}},{"id":"b","jsonrpc":"2.0","result":{}}])";
  const std::string empty =
      R"({"error":{"code":-32600,"message":"empty batch request"},"id":null,"jsonrpc":"2.0"})";
  const std::string refused =
      R"x({"error":{"code":-32600,"message":"batch requests are not supported in protocol )x"
      R"x(version 2025-06-18; send each message on its own (one line, or one POST, per )x"
      R"x(message)"},"id":null,"jsonrpc":"2.0"})x";

  Server s;
  const std::vector<std::string> out =
      run_lines(s, {batch, "[]", initialize("2025-03-26"), batch, "[]", initialize("2025-06-18"),
                    batch, "[]", R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])",
                    R"({"jsonrpc":"2.0","id":9,"method":"prompts/list"})"});
  ASSERT_EQ(out.size(), 10u);
  // Before any initialize, and under a version that takes them, a batch is answered.
  EXPECT_EQ(out[0], pongs);
  EXPECT_EQ(out[1], empty);
  EXPECT_EQ(nlohmann::json::parse(out[2])["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(out[3], pongs);
  EXPECT_EQ(out[4], empty);
  EXPECT_EQ(nlohmann::json::parse(out[5])["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(out[6], refused);
  EXPECT_EQ(out[7], empty);
  // A batch of notifications is refused too: it is a batch, and its sender hears why.
  EXPECT_EQ(out[8], refused);
  // The next call is handled in its turn (a ping would be answered at once, ahead of it).
  EXPECT_EQ(nlohmann::json::parse(out[9])["id"], 9);
  EXPECT_TRUE(nlohmann::json::parse(out[9])["result"].contains("prompts"));
}

}  // namespace
}  // namespace quillmere::mcp
