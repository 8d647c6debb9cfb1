// The process entry: the argument "mcp" runs the agent tool server; anything else starts the
// desktop window, once per user session.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "config_store/paths.hpp"
#include "mcp/cli.hpp"
#include "shell.hpp"
#include "single_instance.hpp"

#if __has_include("commands/dispatch.hpp")
#include "commands/dispatch.hpp"
#define QUILLMERE_HAS_DISPATCHER 1
#else
#include "app_status.hpp"
#endif

namespace {

int run_agent_server(const std::vector<std::string>& args) {
  // A client that closes the pipe or the socket ends the server through a write error,
  // never through the signal.
  std::signal(SIGPIPE, SIG_IGN);
  auto result = quillmere::mcp::cli::run(args);
  if (result) return 0;
  quillmere::mcp::cli::report_failure(result.error());
  return 1;
}

quillmere::desktop::CommandHandler command_handler() {
#ifdef QUILLMERE_HAS_DISPATCHER
  return quillmere::desktop::commands::invoke_handler;
#else
  // Without the command layer the page can still read the status.
  return [](quillmere::desktop::AppHandle& app, const std::string& command,
            const nlohmann::json&) -> std::optional<quillmere::desktop::CommandReply> {
    if (command != "app_status") return std::nullopt;
    return quillmere::desktop::to_json(quillmere::desktop::status_snapshot(app.state())).dump();
  };
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "mcp") return run_agent_server(args);

  std::signal(SIGPIPE, SIG_IGN);
  auto home = quillmere::config_store::app_paths();
  std::optional<quillmere::desktop::SingleInstance> instance;
  if (home) {
    instance.emplace(quillmere::desktop::instance_folder(home->config_dir));
    if (instance->acquire() == quillmere::desktop::SingleInstance::Claim::HandedOver) return 0;
  }
  return quillmere::desktop::run(command_handler(), instance ? &*instance : nullptr);
}
