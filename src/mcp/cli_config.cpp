// Where the agent server's home folder and engine configuration come from, and which
// tool backend it runs with.
#include "mcp/cli_config.hpp"

#include "config_store/build_config.hpp"
#include "config_store/model_folders.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings_file.hpp"
#include "mcp/cli.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "providers/embedding/model_cache.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp::cli {
namespace {

namespace fs = std::filesystem;

// Adapts the providers' check to the signature that find_model_cache takes as `present`.
bool model_cache_present(const fs::path& folder, const std::string& model) {
  return providers::embedding::model_cache_present(folder, model);
}

}  // namespace

Result<fs::path> config_folder() {
  auto paths = config_store::app_paths();
  if (!paths) return fail(paths.error());
  return paths->config_dir;
}

Result<config::Config> load_engine_config() {
  auto paths = config_store::app_paths();
  if (!paths) return fail(paths.error());
  config::Config config;
  std::error_code ec;
  const auto status = fs::status(paths->config_file, ec);
  // The default configuration stays in place when the file is absent or cannot be examined,
  // onboarding is not done or the vault path is blank. A file that exists but cannot be read is a
  // failure instead.
  if (!ec && fs::exists(status)) {
    auto settings = config_store::read_settings(*paths);
    if (!settings) return fail(settings.error());
    if (settings->onboarding_done && !text::is_blank(settings->vault_path)) {
      auto built = config_store::build_config(*settings, *paths);
      if (!built) return fail(built.error());
      config = std::move(*built);
      find_model_cache(config, config_store::model_search_folders(), model_cache_present);
    }
  }
  // Runs last and on both paths: the assignment from `built` above would replace whatever the
  // environment had set before it.
  if (auto applied = config.apply_env(); !applied) return fail(applied.error());
  return config;
}

ServerBackend make_backend(config::Config config, McpSettings settings,
                           std::optional<fs::path> audit_path, std::optional<fs::path> usage_path) {
  auto tools = std::make_shared<EngineTools>(std::move(config), std::move(settings),
                                             std::move(audit_path), std::move(usage_path));
  // Leftover files are removed before the engine begins to open in the background.
  tools->remove_stale_write_files();
  tools->start_opening();
  // Both callbacks hold a share of `tools`, so the backend lives until the last of the three is
  // gone.
  return ServerBackend{tools, [tools] { tools->release_writer(); },
                       [tools] { return tools->engine_opening(); }};
}

}  // namespace quillmere::mcp::cli
