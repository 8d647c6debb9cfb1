// The agent server opens its engine in the background from its start: the protocol answers
// meanwhile, tool calls wait for the opening, a failed opening reaches the first tool call,
// and closing the input ends a server whose engine is still opening.
//
// The opening is held by a model cache whose `refs/main` is a named pipe: reading it blocks
// until the test writes the snapshot's name, and opening the pipe's writing end returns only
// once the server has begun to read it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "support/agent_process.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AgentProcess;
using testing::tool_call_line;

// Upper bounds that turn a hang into a failure; nothing is timed.
constexpr auto kReply = 60s;
constexpr auto kServerRun = 120s;

constexpr const char* kModelEntry = "models--BAAI--bge-small-zh-v1.5";
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
const std::string kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string kSearch = tool_call_line(3, "search_kb", R"({"query":"tomatoes sun"})");

// The generated embedding model's snapshot folder.
fs::path generated_snapshot() {
  const fs::path snapshots = fs::path(QUILLMERE_TEST_MODELS_DIR) / kModelEntry / "snapshots";
  return fs::directory_iterator(snapshots)->path();
}

// The generated model's cache, its snapshot linked, with a named pipe for `refs/main`.
class HeldModelCache {
 public:
  explicit HeldModelCache(const fs::path& folder)
      : folder_(folder), revision_(generated_snapshot().filename().string()) {
    const fs::path entry = folder / kModelEntry;
    fs::create_directories(entry / "refs");
    fs::create_directories(entry / "snapshots");
    fs::create_directory_symlink(generated_snapshot(), entry / "snapshots" / revision_);
    EXPECT_EQ(::mkfifo((entry / "refs" / "main").c_str(), 0600), 0);
  }

  const fs::path& folder() const { return folder_; }

  // Blocks until the server opens the pipe for reading, then holds the writing end open;
  // false when that did not happen within kReply.
  bool wait_for_reader() {
    const std::string pipe = (folder_ / kModelEntry / "refs" / "main").string();
    auto opened = std::async(std::launch::async, [pipe] { return ::open(pipe.c_str(), O_WRONLY); });
    if (opened.wait_for(kReply) != std::future_status::ready) {
      // Unblocks the waiting open so that the future's end does not hang.
      const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      const int writer = opened.get();
      for (int fd : {reader, writer})
        if (fd >= 0) ::close(fd);
      return false;
    }
    writer_ = opened.get();
    return writer_ >= 0;
  }
  // Writes the snapshot's name and closes the pipe, which lets the reading server go on.
  void release() {
    const std::string line = revision_ + "\n";
    EXPECT_EQ(::write(writer_, line.data(), line.size()), ssize_t(line.size()));
    close_writer();
  }
  void close_writer() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }
  ~HeldModelCache() { close_writer(); }

 private:
  fs::path folder_;
  std::string revision_;
  int writer_ = -1;
};

struct HeldServer {
  testing::EngineFolder folder;
  HeldModelCache models{folder.root() / "models"};
  std::map<std::string, std::string> env = [this] {
    auto env = testing::agent_env(folder.vault(), folder.data(), folder.root() / "home");
    env["MODEL_CACHE_DIR"] = models.folder().string();
    return env;
  }();
};

nlohmann::json reply_to(AgentProcess& server, const std::string& line) {
  EXPECT_TRUE(server.send_line(line));
  auto reply = server.read_line(kReply);
  if (!reply) return nullptr;
  return nlohmann::json::parse(*reply, nullptr, false);
}

TEST(EngineOpening, ProtocolAnswersWhileTheEngineOpensAndToolsWaitForIt) {
  HeldServer s;
  s.folder.write_sample_vault();
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
  ASSERT_TRUE(server.started());

  EXPECT_EQ(reply_to(server, kInitialize)["result"]["protocolVersion"], "2025-06-18");
  EXPECT_TRUE(reply_to(server, kToolsList)["result"]["tools"].is_array());
  // No tool has been called, yet the server is opening its engine, held at the model cache.
  ASSERT_TRUE(s.models.wait_for_reader()) << server.stderr_text();
  EXPECT_EQ(reply_to(server, R"({"jsonrpc":"2.0","id":9,"method":"ping"})")["id"], 9);

  // The search waits for the opening, which goes on once the cache names its snapshot.
  EXPECT_TRUE(server.send_line(kSearch));
  s.models.release();
  const auto search = nlohmann::json::parse(server.read_line(kReply).value_or(""), nullptr, false);
  ASSERT_TRUE(search.is_object()) << server.stderr_text();
  EXPECT_EQ(search["id"], 3);
  EXPECT_FALSE(search["result"].value("isError", true)) << search.dump();
  EXPECT_EQ(server.finish(kServerRun), 0) << server.stderr_text();
}

TEST(EngineOpening, ClosedInputEndsAServerWhoseEngineIsStillOpening) {
  HeldServer s;
  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, s.env);
  ASSERT_TRUE(server.started());
  EXPECT_EQ(reply_to(server, kInitialize)["id"], 1);
  ASSERT_TRUE(s.models.wait_for_reader()) << server.stderr_text();

  // The opening stays blocked on the pipe, held open and silent, while the input closes.
  std::vector<std::string> rest;
  EXPECT_EQ(server.finish(kServerRun, &rest), 0) << server.stderr_text();
  EXPECT_TRUE(rest.empty());
}

TEST(EngineOpening, FailedOpeningIsReportedOnEveryToolCall) {
  testing::EngineFolder folder;
  const fs::path models = folder.root() / "models";
  const fs::path snapshot = models / kModelEntry / "snapshots" / "broken";
  fs::create_directories(snapshot / "onnx");
  fs::copy_file(generated_snapshot() / "tokenizer.json", snapshot / "tokenizer.json");
  testing::write_file(snapshot / "onnx" / "model.onnx", "not a model");
  auto env = testing::agent_env(folder.vault(), folder.data(), folder.root() / "home");
  env["MODEL_CACHE_DIR"] = models.string();

  AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, env);
  ASSERT_TRUE(server.started());
  EXPECT_EQ(reply_to(server, kInitialize)["id"], 1);
  for (int id : {3, 4}) {
    SCOPED_TRACE(id);
    const auto reply = reply_to(server, tool_call_line(id, "search_kb", R"({"query":"sun"})"));
    ASSERT_TRUE(reply.is_object()) << server.stderr_text();
    EXPECT_TRUE(reply["result"]["isError"].get<bool>()) << reply.dump();
    const std::string text = reply["result"]["content"][0]["text"];
    EXPECT_TRUE(text.starts_with("could not open the engine: ")) << text;
    EXPECT_NE(text.find("could not initialize the embedding runner"), std::string::npos) << text;
  }
  EXPECT_EQ(server.finish(kServerRun), 0) << server.stderr_text();
}

}  // namespace
}  // namespace quillmere::mcp
