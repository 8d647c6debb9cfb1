/*
 * Spawns the server binary with pipes for its input and output and a file for its errors, then
 * exchanges single lines with it. Output flows from the pipe through `fill` into `pending_`, and
 * `read_line` cuts lines off the front of that buffer. `finish` closes the input, drains the
 * output along the same path, reaps the child and stores the result in `exit_code_`, so that a
 * second call returns it at once. A failed start leaves `pid_` and both descriptors at -1, which
 * the methods that use them test first.
 */
#include "support/agent_process.hpp"

#include "support/eventually.hpp"
#include "support/sanitizers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

AgentProcess::AgentProcess(const fs::path& binary, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 copies on descriptors
  // 0 and 1 survive the exec. If the child inherited the write end of its own input, closing ours
  // would not give it an end of file.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return;
  }
  const std::string err_path = (dir_ / "stderr.txt").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> argv_text = {binary.string(), "mcp"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `argv_text`, so that vector must be complete here: growing it later
  // could move the strings. The same holds for `env_text` below.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // A value from the test wins: with `A=1` in `env`, a sanitizer entry `A=2` is left out.
  for (std::string& entry : sanitizer_environment())
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(std::move(entry));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent drops the child's ends whether or not the spawn worked. Keeping out_pipe[1] open
  // would hide the end of the output after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return;
  }
  pid_ = pid;
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !exit_code_) finish(std::chrono::seconds(30));
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

bool AgentProcess::send_line(std::string_view line) {
  if (stdin_fd_ < 0) return false;
  std::string data(line);
  data.push_back('\n');
  std::string_view rest = data;
  while (!rest.empty()) {
    const ssize_t written = ::write(stdin_fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    rest.remove_prefix(size_t(written));
  }
  return true;
}

// True means that the caller may try again, not that data arrived: a poll timeout and an
// interrupted read return it too.
bool AgentProcess::fill(std::chrono::milliseconds wait) {
  if (output_ended_ || stdout_fd_ < 0) return false;
  pollfd fd{stdout_fd_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, int(wait.count()));
  if (ready <= 0) return true;
  char buffer[64 * 1024];
  const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    output_ended_ = true;
    return false;
  }
  pending_.append(buffer, size_t(got));
  return true;
}

// Buffered lines are handed out before the clock is checked, so a zero `wait` still yields them.
// With `a\nb\nc` pending, two calls return `a` and `b`, and `c` stays until its line feed arrives.
std::optional<std::string> AgentProcess::read_line(std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (true) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

int AgentProcess::finish(std::chrono::milliseconds wait, std::vector<std::string>* remaining) {
  if (pid_ <= 0) return -1;
  if (exit_code_) return *exit_code_;
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // One deadline covers both the draining and the exit: of 30 s, 10 s spent reading leave 20 s for
  // the child to end.
  const auto until = Clock::now() + wait;
  while (auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             std::max(until - Clock::now(), Clock::duration::zero())))) {
    if (remaining) remaining->push_back(std::move(*line));
  }
  int status = 0;
  // `eventually` asks once before it looks at the clock, so a child that has already ended is
  // reaped even with no time left.
  const bool exited = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::max(until - Clock::now(), Clock::duration::zero())));
  if (!exited) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    exit_code_ = -1;
    return -1;
  }
  // Death by a signal also gives -1, so that value alone does not prove a timeout.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *exit_code_;
}

std::string AgentProcess::stderr_text() const {
  std::error_code ec;
  if (!fs::exists(dir_ / "stderr.txt", ec)) return {};
  return read_file(dir_ / "stderr.txt");
}

std::map<std::string, std::string> agent_env(const fs::path& vault, const fs::path& data,
                                             const fs::path& home) {
  return {
      {"PATH", "/usr/bin:/bin"},
      {"QUILLMERE_HOME", home.string()},
      {"OBSIDIAN_VAULT", vault.string()},
      {"SQLITE_PATH", (data / "rag.sqlite").string()},
      {"VECTOR_TABLE_PATH", (data / "vectors").string()},
      {"TEXT_INDEX_PATH", (data / "text_index").string()},
      {"MODEL_CACHE_DIR", QUILLMERE_TEST_MODELS_DIR},
      {"QUILLMERE_MCP_AUDIT", (home / "audit.jsonl").string()},
      {"QUILLMERE_MCP_USAGE", (home / "usage.jsonl").string()},
  };
}

std::string tool_call_line(int id, std::string_view tool, std::string_view arguments_json) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(arguments_json) + "}}";
}

}  // namespace quillmere::testing
