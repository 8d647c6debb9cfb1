// Stand-ins until the configuration layer and the agent tools are merged: the home
// folder rule, a reduced reading of the desktop's config.json (vault only) with the
// OBSIDIAN_VAULT override, and the placeholder tool backend. The integration replaces
// the bodies below with config_store::app_paths / read_settings / build_config,
// Config::apply_env and EngineTools, keeping these signatures.
#include "mcp/cli_config.hpp"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mcp/cli.hpp"
#include "mcp/read_file.hpp"
#include "mcp/unbuilt_tools.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::cli {
namespace {

namespace fs = std::filesystem;

bool model_cache_present(const fs::path& folder, const std::string& model) {
  std::error_code ec;
  const std::string suffix = "--" + model;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("models--") && name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

Result<fs::path> config_folder() {
  if (auto home = env_non_blank("QUILLMERE_HOME")) return fs::path(std::string(text::trim(*home)));
  if (auto appdata = env_non_blank("APPDATA")) return fs::path(*appdata) / "quillmere";
  if (auto xdg = env_non_blank("XDG_CONFIG_HOME")) return fs::path(*xdg) / "quillmere";
  if (auto user = env_non_blank("HOME")) return fs::path(*user) / ".config" / "quillmere";
  return fail(
      Error::config("could not read APPDATA, so the config directory is unknown (set "
                    "QUILLMERE_HOME to override)"));
}

Result<config::Config> load_engine_config() {
  auto folder = config_folder();
  if (!folder) return fail(folder.error());
  config::Config config;
  const fs::path settings_file = *folder / "config.json";
  std::error_code ec;
  if (fs::exists(settings_file, ec)) {
    auto read = read_whole_file(settings_file);
    if (!read) return fail(Error::io(settings_file, read.error()));
    std::string content = std::move(*read);
    if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
    nlohmann::json settings;
    try {
      settings = nlohmann::json::parse(content);
    } catch (const nlohmann::json::exception& e) {
      return fail(Error::config("could not parse " + display_path(settings_file) + ": " + e.what() +
                                " (delete or rename this file, then run the desktop app once to "
                                "complete setup)"));
    }
    const auto done = settings.find("onboarding_done");
    const auto vault = settings.find("vault_path");
    if (done != settings.end() && done->is_boolean() && done->get<bool>() &&
        vault != settings.end() && vault->is_string() &&
        !text::is_blank(vault->get_ref<const std::string&>())) {
      config.vault_path = std::string(text::trim(vault->get_ref<const std::string&>()));
      find_model_cache(config, candidate_model_folders(), model_cache_present);
    }
  }
  if (auto vault = env_non_blank("OBSIDIAN_VAULT"))
    config.vault_path = std::string(text::trim(*vault));
  return config;
}

ServerBackend make_backend(config::Config config, McpSettings settings,
                           std::optional<fs::path> audit_path, std::optional<fs::path> usage_path) {
  auto tools = std::make_shared<UnbuiltTools>(config.vault_path, std::move(settings),
                                              std::move(audit_path), std::move(usage_path));
  return ServerBackend{std::move(tools), [] {}};
}

}  // namespace quillmere::mcp::cli
