// The process entry: the argument "mcp" runs the agent tool server; anything else would
// start the desktop window, which this build does not contain yet.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/cli.hpp"

namespace {

int run_agent_server(const std::vector<std::string>& args) {
  // A client that closes the pipe or the socket ends the server through a write error,
  // never through the signal.
  std::signal(SIGPIPE, SIG_IGN);
  auto result = quillmere::mcp::cli::run(args);
  if (result) return 0;
  std::fprintf(stderr, "[quillmere-desktop mcp] failed to start: %s\n", result.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "mcp") return run_agent_server(args);
  std::fputs(
      "quillmere-desktop: the desktop window is not built yet; run `quillmere-desktop mcp`\n",
      stderr);
  return 1;
}
