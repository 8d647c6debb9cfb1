#include "mcp/cli.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "log/logger.hpp"
#include "mcp/cli_config.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/mcp_settings.hpp"
#include "mcp/rpc.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultHttpAddress = "127.0.0.1:3939";

// Ends the server once its transport has ended. An engine still opening (a slow or stalled
// disk can hold that for long) has nothing to close yet and holds no writer lock, so the
// process ends at once rather than wait for it, as it would on SIGTERM.
Result<void> stop(const ServerBackend& backend, Result<void> served) {
  if (backend.engine_opening()) {
    if (!served) report_failure(served.error());
    std::fflush(nullptr);
    std::_Exit(served ? EXIT_SUCCESS : EXIT_FAILURE);
  }
  backend.release_writer();
  return served;
}

}  // namespace

std::optional<std::string> env_non_blank(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !text::utf8::is_valid(raw) || text::is_blank(raw)) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> http_arg(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.starts_with("--http=")) return a.substr(7);
    if (a != "--http") continue;
    if (i + 1 == args.size()) return kDefaultHttpAddress;
    const std::string& next = args[i + 1];
    if (next.size() >= 2 && next.starts_with("--")) return kDefaultHttpAddress;
    return next;
  }
  return std::nullopt;
}

bool read_only_arg(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--read-only") return true;
  return false;
}

fs::path log_file_path(const char* variable, const fs::path& folder, const char* file_name) {
  if (auto value = env_non_blank(variable)) return fs::path(*value);
  return folder / file_name;
}

void find_model_cache(config::Config& config, const std::vector<fs::path>& candidates,
                      const std::function<bool(const fs::path&, const std::string&)>& present) {
  if (present(config.model_cache_dir, config.embedding_model)) return;
  for (const fs::path& folder : candidates) {
    if (present(folder, config.embedding_model)) {
      config.model_cache_dir = folder;
      return;
    }
  }
}

void report_failure(const Error& reason) {
  std::fprintf(stderr, "[quillmere-desktop mcp] failed to start: %s\n", reason.to_string().c_str());
}

Result<void> run(const std::vector<std::string>& args) {
  // Standard output carries protocol lines only: log lines and whatever a library prints go
  // to standard error.
  log::send_all_to_stderr();
  std::FILE* protocol_out = claim_standard_output();

  auto config = load_engine_config();
  if (!config)
    return fail(config.error().prefixed(
        "could not load the configuration (neither the desktop config.json nor environment "
        "variables are available): "));
  auto folder = config_folder();
  if (!folder) return fail(folder.error().prefixed("could not find the config directory: "));

  std::vector<std::string> warnings;
  McpSettings settings = McpSettings::load(*folder, &warnings);
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "[quillmere mcp] settings: %s\n", warning.c_str());
  if (auto applied = settings.apply_cli(read_only_arg(args), http_arg(args)); !applied)
    return std::unexpected(applied.error());

  if (settings.http.empty() && !protocol_out)
    return fail_shown("could not write to stdout: it is not open");

  // The engine opens from here on; the database check of the start-up line waits for the
  // engine's own check of the same file rather than repeat it.
  const fs::path database = config->sqlite_path;
  ServerBackend backend =
      make_backend(std::move(*config), settings,
                   log_file_path("QUILLMERE_MCP_AUDIT", *folder, "mcp-audit.jsonl"),
                   log_file_path("QUILLMERE_MCP_USAGE", *folder, "mcp-usage.jsonl"));
  const std::string summary = settings.summary_for(database);

  std::fprintf(stderr, "[quillmere mcp] service ready (protocol %s) | %s\n",
               std::string(kLatestProtocolVersion).c_str(), summary.c_str());
  std::fflush(stderr);

  if (!settings.http.empty()) {
    auto served = http::serve(backend.tools, settings.http);
    return stop(backend, served ? Result<void>() : fail_shown(served.error().message()));
  }
  const McpServer server(backend.tools);
  return stop(backend, serve_stdio(server, stdin, protocol_out));
}

}  // namespace quillmere::mcp::cli
