// Both transports as a real server process: a stalled ask leaves the server answering and
// can be cancelled, an overlong stdio line is refused in bounded memory, the HTTP server
// listens where it is told and refuses malformed request heads with one reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "engine_tools/ask_scope_helpers.hpp"
#include "support/agent_process.hpp"
#include "support/engine_folder.hpp"
#include "support/eventually.hpp"
#include "support/fake_llm_server.hpp"
#include "support/raw_connection.hpp"
#include "support/sanitizers.hpp"

namespace quillmere::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AgentProcess;
using testing::tool_call_line;
using Clock = std::chrono::steady_clock;

// Bounds that only a hang reaches.
constexpr auto kReplyWait = 30s;
const std::string kQuestionArgs = R"({"question":"How many hours of sun do tomatoes need?"})";

std::string ping_line(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
// A notification has no id of its own, so it gets no JSON-RPC reply; requestId names the call to
// stop.
std::string cancel_line(int id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
         std::to_string(id) + R"(,"reason":"no longer needed"}})";
}

// Measured on the steady clock, so a change of the system time cannot distort the bounds;
// fractions of a millisecond are cut off.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A vault with its index built on first use, a model service that never answers in time,
// and the time limit far off, so that only a cancel ends an ask early.
struct StalledModel {
  // The members are constructed before this body runs, so the server's address and the folder's
  // paths can be read here.
  StalledModel() {
    llm.set_responder([](const testing::RecordedRequest&) {
      auto reply = testing::FakeLlmReply::openai_text("Six hours [S1].", "main-model",
                                                      providers::TokenUsage{10, 5});
      // The delay of 120 s exceeds the ask's limit of 60 s, and both exceed the 20 s the tests
      // allow after a cancel. An ask that ends within that bound was therefore ended by the
      // cancel, not by a reply or the time limit.
      reply.response_delay = 120s;
      return reply;
    });
    folder.write_sample_vault();
    env = testing::agent_env(folder.vault(), folder.data(), home());
    env["LLM_BASE_URL"] = llm.base_url();
    env["LLM_MODEL"] = "main-model";
    env["QUILLMERE_MCP_ASK_TIMEOUT_SECS"] = "60";
  }
  // The environment and the later look at usage.jsonl must name the same folder, so both take it
  // from here.
  std::filesystem::path home() const { return folder.root() / "home"; }

  testing::FakeLlmServer llm;
  testing::EngineFolder folder;
  std::map<std::string, std::string> env;
};

// Without a line in time this returns a null value. Indexing that gives null again, so a
// comparison with an expected id fails instead of throwing; a line that is not JSON does throw.
json next_reply(AgentProcess& server, std::chrono::milliseconds wait = kReplyWait) {
  auto line = server.read_line(wait);
  return line ? json::parse(*line) : json();
}

TEST(StdioProcess, AStalledAskLeavesPingAnsweredAndACancelStopsIt) {
  StalledModel s;
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
  ASSERT_TRUE(server.started());
  // Waiting for this reply makes sure the index is built before the ask needs it.
  ASSERT_TRUE(server.send_line(tool_call_line(1, "ingest_now")));
  ASSERT_EQ(next_reply(server)["id"], 1);

  ASSERT_TRUE(server.send_line(tool_call_line(2, "ask_kb", kQuestionArgs)));
  // The ask has now reached the model service and is stalled there. A ping sent earlier could be
  // answered before the stall and would prove nothing.
  ASSERT_TRUE(testing::eventually([&] { return s.llm.request_count() == 1; }));
  const auto pinged = Clock::now();
  ASSERT_TRUE(server.send_line(ping_line(3)));
  // Compared as parsed values, so the order of keys does not matter here.
  EXPECT_EQ(next_reply(server), json::parse(R"({"id":3,"jsonrpc":"2.0","result":{}})"));
  const long long ping_ms = ms_since(pinged);
  std::fprintf(stderr, "ping during a stalled ask answered in %lld ms\n", ping_ms);
  EXPECT_LT(ping_ms, 5000);

  // The cancelled ask gets no reply; the call after it runs at once.
  const auto cancelled = Clock::now();
  ASSERT_TRUE(server.send_line(cancel_line(2)));
  ASSERT_TRUE(server.send_line(tool_call_line(4, "index_status")));
  // The next line being reply 4 shows that no reply to call 2 came before it.
  EXPECT_EQ(next_reply(server)["id"], 4);
  std::fprintf(stderr, "the call after a cancelled ask answered in %lld ms\n", ms_since(cancelled));
  EXPECT_LT(ms_since(cancelled), 20000);

  std::vector<std::string> rest;
  // An empty rest shows that no late reply to call 2 followed reply 4 either.
  EXPECT_EQ(server.finish(kReplyWait, &rest), 0);
  EXPECT_THAT(rest, ::testing::IsEmpty());
  // A cancelled ask still costs: one record with a positive token count is booked although the
  // model's reply was still being held back.
  const auto booked = testing::ledger_lines(s.home() / "usage.jsonl");
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_GT(booked[0]["tokens"].get<uint64_t>(), 0u);
}

// The peak resident size of a process, in bytes.
uint64_t peak_memory(pid_t pid) {
  // VmHWM is the high-water mark of resident memory. The six characters of the label are skipped,
  // stoull passes over the blanks and stops before the unit, and the kB figure is turned into
  // bytes. The result is 0 if the file or the entry is not there.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST(StdioProcess, AnOverlongLineIsRefusedInBoundedMemoryAndReadingGoesOn) {
  testing::EngineFolder folder;
  folder.write_sample_vault();
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {},
                      testing::agent_env(folder.vault(), folder.data(), folder.root() / "home"));
  ASSERT_TRUE(server.started());
  // Opens the engine, so that what it holds is in the peak before the line arrives.
  ASSERT_TRUE(server.send_line(tool_call_line(1, "index_status")));
  ASSERT_EQ(next_reply(server)["id"], 1);
  const uint64_t before = peak_memory(server.pid());

  // 104857600 bytes, 25 times what a line may hold.
  const std::string padding(100 * 1024 * 1024, 'x');
  ASSERT_TRUE(server.send_line(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")" +
                               padding + R"("}})"));
  // Sent before the refusal is read: its reply shows that the server found the end of the long
  // line and took up reading right after it.
  ASSERT_TRUE(server.send_line(ping_line(3)));
  const json refused = next_reply(server);
  // The refusal does not echo id 2. A missing reply would read as null here too, so it is the
  // error code below that proves a refusal arrived.
  EXPECT_EQ(refused["id"], nullptr);
  EXPECT_EQ(refused["error"]["code"], -32600);
  EXPECT_THAT(refused["error"]["message"].get<std::string>(),
              ::testing::StartsWith("message too long: a line holds at most 4194304 bytes"));
  EXPECT_EQ(next_reply(server)["id"], 3);
  const uint64_t after = peak_memory(server.pid());
  std::fprintf(stderr, "peak memory %llu MB before the 100 MB line, %llu MB after\n",
               (unsigned long long)(before >> 20), (unsigned long long)(after >> 20));
  // Well under the line's own size; the address sanitizer's quarantine holds the freed
  // read buffers for a while, and its red zones add to each.
  const uint64_t bound = (testing::kUnderSanitizers ? uint64_t{80} : uint64_t{48}) << 20;
  // A high-water mark does not fall while the process runs, so the unsigned difference cannot
  // wrap.
  EXPECT_LT(after - before, bound);
  EXPECT_EQ(server.finish(kReplyWait), 0);
}

// The port in the HTTP ready line, once it is written.
int ready_port(const AgentProcess& server, const std::string& host) {
  // The host is part of the marker, so a server listening on another address yields no port.
  const std::string marker = "HTTP transport ready at http://" + host + ":";
  int port = -1;
  // Polls the collected standard error until the marker shows up; atoi then stops at the first
  // character after the digits. If it never appears, port stays -1, which is why callers assert a
  // positive value.
  testing::eventually([&] {
    const std::string text = server.stderr_text();
    const size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    port = std::atoi(text.c_str() + at + marker.size());
    return true;
  });
  return port;
}

std::string rpc_body(int id, const std::string& tool, const std::string& args = "{}") {
  return tool_call_line(id, tool, args);
}

TEST(HttpProcess, ListensOnTheAddressAskedAndACancelStopsAnAsk) {
  StalledModel s;
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {"--http", "127.0.0.2:0"}, s.env);
  ASSERT_TRUE(server.started());
  const int port = ready_port(server, "127.0.0.2");
  ASSERT_GT(port, 0) << server.stderr_text();

  // Every call builds a new client with its own connection, so the ping and the cancel do not
  // queue behind the stalled ask.
  const auto client = [&] {
    auto c = std::make_unique<httplib::Client>("127.0.0.2", port);
    c->set_read_timeout(60, 0);
    return c;
  };
  auto ingested = client()->Post("/mcp", rpc_body(1, "ingest_now"), "application/json");
  ASSERT_TRUE(ingested);
  ASSERT_EQ(ingested->status, 200) << ingested->body;

  // Written by the asker thread and read only after the join; it stays empty if the request itself
  // fails.
  std::optional<std::string> asked;
  std::jthread asker([&] {
    if (auto r = client()->Post("/mcp", rpc_body(7, "ask_kb", kQuestionArgs), "application/json"))
      asked = r->body;
  });
  ASSERT_TRUE(testing::eventually([&] { return s.llm.request_count() == 1; }));
  const auto pinged = Clock::now();
  auto pong = client()->Post("/mcp", ping_line(8), "application/json");
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->status, 200);
  EXPECT_LT(ms_since(pinged), 5000);

  const auto cancelled = Clock::now();
  auto accepted = client()->Post("/mcp", cancel_line(7), "application/json");
  ASSERT_TRUE(accepted);
  // A notification is only acknowledged, hence 202 and not 200.
  EXPECT_EQ(accepted->status, 202);
  // Returns once the ask's own POST has ended, so the time measured below covers the whole way
  // from cancel to reply.
  asker.join();
  ASSERT_TRUE(asked);
  std::fprintf(stderr, "a cancelled ask over HTTP ended after %lld ms\n", ms_since(cancelled));
  EXPECT_LT(ms_since(cancelled), 20000);
  const json reply = json::parse(*asked);
  // Over stdio a cancelled call stays silent, but an HTTP request needs a response, so the call
  // ends with an error result.
  EXPECT_EQ(reply["result"]["isError"], true);
  EXPECT_EQ(reply["result"]["content"][0]["text"], "the client cancelled this call");
  server.finish(0ms);  // serving over HTTP has no end of its own
}

TEST(HttpProcess, AMalformedHeadGetsOneReplyAndTheConnectionCloses) {
  testing::EngineFolder folder;
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {"--http=127.0.0.1:0"},
                      testing::agent_env(folder.vault(), folder.data(), folder.root() / "home"));
  ASSERT_TRUE(server.started());
  const int port = ready_port(server, "127.0.0.1");
  ASSERT_GT(port, 0) << server.stderr_text();

  const std::string ping = ping_line(1);
  const std::string length = "Content-Length: " + std::to_string(ping.size()) + "\r\n";
  // A complete, valid request that follows the first one in each case. Serving it would produce a
  // second reply, so the reply count shows whether the server read on.
  const std::string smuggled = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + "\r\n" + ping;
  // Headers of 30000 and 70000 bytes lie on either side of the head limit. Only the accepted
  // request asks for the connection to close; after a refused one the server must close it
  // unasked.
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"a long header within the limit",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(30000, 'a') + "\r\n" +
           length + "Connection: close\r\n\r\n" + ping + smuggled,
       "200"},
      {"a head over the limit",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n" +
           length + "\r\n" + ping + smuggled,
       "431"},
      {"bare line feeds", "POST /mcp HTTP/1.1\nHost: 127.0.0.1\n" + length + "\n" + ping + smuggled,
       "400"},
      {"a length and a transfer coding",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       "400"},
      {"two Host fields",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n" + length + "\r\n" + ping +
           smuggled,
       "400"},
      {"a folded Origin",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost\r\n x\r\n" + length +
           "\r\n" + ping + smuggled,
       "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawConnection raw(port);
    ASSERT_TRUE(raw.connected());
    const auto sent = Clock::now();
    ASSERT_TRUE(raw.send(c.request));
    bool closed = false;
    const std::string received = raw.receive_until_closed(10s, &closed);
    EXPECT_THAT(received, ::testing::StartsWith(std::string("HTTP/1.1 ") + c.status));
    size_t replies = 0;
    // Each reply starts with one status line, so counting those counts replies; ++at steps past
    // the match so that it is not found again.
    for (size_t at = 0; (at = received.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++replies;
    EXPECT_EQ(replies, 1u) << received;
    EXPECT_TRUE(closed);
    // Far below the 10 s that receiving may take, so the close must come promptly and not from the
    // wait running out.
    EXPECT_LT(ms_since(sent), 3000);
  }
  server.finish(0ms);  // serving over HTTP has no end of its own
}

}  // namespace
}  // namespace quillmere::mcp
