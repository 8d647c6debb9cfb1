// The agent server as a real process over a vault that changes under it: reads that race a
// folder swapped for a link, listings beside links, notes taken out of the knowledge base, and
// what a write killed mid-way left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/agent_process.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AgentProcess;
using testing::tool_call_line;

constexpr auto kReply = 60s;

using Server = testing::AgentFolder;

nlohmann::json call(AgentProcess& server, const std::string& line) {
  EXPECT_TRUE(server.send_line(line));
  const auto reply = server.read_line(kReply);
  if (!reply) return nullptr;
  return nlohmann::json::parse(*reply, nullptr, false);
}

std::string tool_text(const nlohmann::json& reply) {
  if (!reply.is_object() || !reply.contains("result")) return "<no result>";
  return reply["result"]["content"][0]["text"];
}

std::string resources_read_line(int id, std::string_view uri) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"resources/read","params":{{"uri":"{}"}}}})", id, uri);
}

// While another thread keeps exchanging the folder d with a link to a folder outside the
// vault, neither read_doc nor resources/read ever returns the outside file: each read opens
// what it checked. Reads of the real folder still succeed between the swaps.
TEST(VaultReadsProcess, ReadsRacingAFolderSwappedForALinkNeverLeaveTheVault) {
  Server s;
  s.folder.note("d/ok.md", "inside note");
  testing::write_file(s.folder.root() / "outside/ok.md", "OUTSIDE secret");
  fs::create_directory_symlink(s.folder.root() / "outside", s.folder.vault() / "swap");
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
  ASSERT_TRUE(server.started());

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  const fs::path d = s.folder.vault() / "d";
  const fs::path swap = s.folder.vault() / "swap";
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0)
        swaps.fetch_add(1);
    }
  });

  constexpr int kReads = 20000;
  constexpr int kBatch = 200;  // small enough for the pipes' buffers
  int outside = 0;
  int inside = 0;
  int answered = 0;
  for (int base = 0; base < kReads; base += kBatch) {
    for (int i = base; i < base + kBatch; ++i) {
      const std::string line = i % 2 == 0 ? tool_call_line(i, "read_doc", R"({"path":"d/ok.md"})")
                                          : resources_read_line(i, "quillmere://doc/d/ok.md");
      ASSERT_TRUE(server.send_line(line));
    }
    for (int i = 0; i < kBatch; ++i) {
      const auto reply = server.read_line(kReply);
      ASSERT_TRUE(reply) << server.stderr_text();
      ++answered;
      if (reply->find("OUTSIDE") != std::string::npos) ++outside;
      if (reply->find("inside note") != std::string::npos) ++inside;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(answered, kReads);
  EXPECT_EQ(outside, 0) << "of " << kReads << " reads, with " << swaps.load() << " swaps";
  EXPECT_GT(inside, 0);
  EXPECT_GT(swaps.load(), 100u);
  EXPECT_EQ(server.finish(kReply), 0);
}

// A link to "/" and one to a folder outside the vault are not walked: the listing answers at
// once and names only the vault's own notes.
TEST(VaultReadsProcess, ResourceListingNeverWalksFolderLinks) {
  Server s;
  s.folder.note("kept/n.md", "x");
  testing::write_file(s.folder.root() / "outside/secret.md", "secret");
  fs::create_directory_symlink("/", s.folder.vault() / "rootlink");
  fs::create_directory_symlink(s.folder.root() / "outside", s.folder.vault() / "outlink");
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
  ASSERT_TRUE(server.started());

  const auto started = std::chrono::steady_clock::now();
  const auto reply = call(server, R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(reply.is_object()) << server.stderr_text();
  std::vector<std::string> titles;
  for (const auto& entry : reply["result"]["resources"]) titles.push_back(entry["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Quillmere agent guide", "kept/n.md"}));
  EXPECT_EQ(server.finish(kReply), 0);
}

// After a note is forgotten, the next ingest leaves it alone and the status has nothing
// pending, so an agent that follows the status's advice stops. (An archived note takes the
// same path; the ingest's own tests hold both.)
TEST(VaultReadsProcess, ForgottenNoteLeavesNothingPending) {
  {
    const std::string tool = "forget_doc";
    Server s;
    s.folder.write_sample_vault();
    s.env["QUILLMERE_MCP_ALLOW_MAINTENANCE"] = "1";
    AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
    ASSERT_TRUE(server.started());

    const std::string first = tool_text(call(server, tool_call_line(1, "ingest_now")));
    ASSERT_NE(first.find("created"), std::string::npos) << first << server.stderr_text();
    const std::string excluded =
        tool_text(call(server, tool_call_line(2, tool, R"({"path":"garden.md"})")));
    ASSERT_NE(excluded.find("garden.md"), std::string::npos) << excluded;

    const std::string again = tool_text(call(server, tool_call_line(3, "ingest_now")));
    EXPECT_NE(again.find("created 0,"), std::string::npos) << again;
    const auto status = call(server, tool_call_line(4, "index_status"));
    EXPECT_EQ(status["result"]["structuredContent"]["pending"], 0) << tool_text(status);
    EXPECT_NE(tool_text(status).find("the index is up to date."), std::string::npos)
        << tool_text(status);

    // Restored, the note is searchable again at once: its chunks were kept indexed.
    call(server, tool_call_line(5, "restore_doc", R"({"path":"garden.md"})"));
    const auto restored = call(server, tool_call_line(6, "index_status"));
    EXPECT_EQ(restored["result"]["structuredContent"]["pending"], 0) << tool_text(restored);
    EXPECT_EQ(server.finish(kReply), 0);
  }
}

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A server killed while it wrote a note left its hidden temporary file; the next server removes
// such files of its own naming at start, and nothing else.
TEST(VaultReadsProcess, StaleTemporaryWriteFilesAreRemovedAtStart) {
  Server s;
  s.env["QUILLMERE_MCP_ALLOW_WRITE"] = "1";
  const fs::path folder = s.folder.vault() / "_inbox_mcp";
  const std::string stale = fmt::format(".2026-12-27-103000.md.{}-1.tmp", ended_process());
  const std::string live = fmt::format(".2026-12-27-103001.md.{}-2.tmp", ::getppid());
  const std::vector<std::string> kept = {live, ".notes.tmp", ".keep", "2026-12-27.md",
                                         ".x.md.12-abc.tmp"};
  testing::write_file(folder / stale, "half a note");
  for (const std::string& name : kept) testing::write_file(folder / name, "mine");

  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(call(server, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").is_object());
  EXPECT_FALSE(fs::exists(folder / stale));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_EQ(server.finish(kReply), 0);
}

}  // namespace
}  // namespace quillmere::mcp
