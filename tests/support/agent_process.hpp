// The agent server as a real process: `<binary> mcp [args]` with exactly the environment the
// test gives, its standard input and output as pipes and its standard error in a file.
//
//   AgentProcess server(QUILLMERE_DESKTOP_BIN, {}, env);
//   server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
//   auto reply = server.read_line(30s);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/engine_folder.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

class AgentProcess {
 public:
  AgentProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
  // Ends the process the way `finish` does, killing it when it does not end in time.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Writes `line` and a line feed to the server's standard input.
  bool send_line(std::string_view line);
  // The next line of standard output without its line feed, or nothing when the output
  // ended or `wait` passed first.
  std::optional<std::string> read_line(std::chrono::milliseconds wait);
  // Closes standard input, reads the rest of standard output and waits up to `wait` for the
  // exit. Returns the exit code (-1 when the process had to be killed).
  int finish(std::chrono::milliseconds wait, std::vector<std::string>* remaining_lines = nullptr);
  // Everything the server wrote to standard error so far.
  std::string stderr_text() const;

 private:
  // Reads what is available within `wait`; false once the output has ended.
  bool fill(std::chrono::milliseconds wait);

  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
  bool output_ended_ = false;
  std::optional<int> exit_code_;
};

// The environment of an agent server over `folder`'s vault and data folder with the
// generated models, a home folder of its own and its audit and usage files under `home`.
std::map<std::string, std::string> agent_env(const std::filesystem::path& vault,
                                             const std::filesystem::path& data,
                                             const std::filesystem::path& home);

// An engine folder and the environment of an agent server over it (see agent_env).
struct AgentFolder {
  EngineFolder folder;
  std::map<std::string, std::string> env =
      agent_env(folder.vault(), folder.data(), folder.root() / "home");
};

// A tools/call request line.
std::string tool_call_line(int id, std::string_view tool, std::string_view arguments_json = "{}");

}  // namespace quillmere::testing
