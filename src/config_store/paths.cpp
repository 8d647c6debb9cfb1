/*
 * Decides where the application's files live: app_paths picks a root from the environment,
 * from_root lays out configuration and data below it, and resolve_paths later moves only the data
 * part if the settings name another folder. These steps merely compute paths; ensure_dirs is the
 * one that creates folders.
 */
#include "config_store/paths.hpp"

#include <system_error>

#include "text/unicode.hpp"

namespace quillmere::config_store {
namespace {

namespace fs = std::filesystem;

// Works on its own copy and leaves config_dir and config_file alone, so a data override never
// moves the configuration file.
AppPaths with_data_dir(AppPaths paths, const fs::path& data_dir) {
  paths.data_dir = data_dir;
  paths.sqlite_path = data_dir / "rag.sqlite";
  paths.vector_table_path = data_dir / "vectors";
  paths.text_index_path = data_dir / "text_index";
  paths.model_dir = data_dir / "models";
  return paths;
}

// A variable that names a folder: set, valid UTF-8 and not empty.
std::optional<fs::path> folder_var(std::string_view name, const config::EnvLookup& env) {
  auto value = config::env_raw(name, env);
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

}  // namespace

AppPaths AppPaths::from_root(const fs::path& root) {
  AppPaths paths;
  paths.config_dir = root;
  paths.config_file = root / "config.json";
  return with_data_dir(std::move(paths), root / "data");
}

Result<void> AppPaths::ensure_dirs() const {
  for (const fs::path* dir : {&config_dir, &data_dir, &model_dir}) {
    std::error_code ec;
    // An existing folder is not an error. The first failure stops the loop, and folders created
    // before it remain.
    fs::create_directories(*dir, ec);
    if (ec) return fail(Error::io(*dir, ec));
  }
  return {};
}

Result<AppPaths> app_paths(const config::EnvLookup& env) {
  // The first usable variable wins. QUILLMERE_HOME is trimmed and is itself the root, so /srv/q
  // gives /srv/q/config.json; the others get a subfolder, as HOME=/home/u gives
  // /home/u/.config/quillmere/config.json.
  if (auto home = config::env_var("QUILLMERE_HOME", env)) return AppPaths::from_root(*home);
  if (auto appdata = folder_var("APPDATA", env)) return AppPaths::from_root(*appdata / "quillmere");
  // XDG requires an absolute XDG_CONFIG_HOME; a relative one is ignored.
  if (auto xdg = folder_var("XDG_CONFIG_HOME", env); xdg && xdg->is_absolute())
    return AppPaths::from_root(*xdg / "quillmere");
  if (auto user_home = folder_var("HOME", env))
    return AppPaths::from_root(*user_home / ".config" / "quillmere");
  return fail(Error::config(
      "could not read APPDATA, so the config directory is unknown (set QUILLMERE_HOME to "
      "override)"));
}

fs::path effective_data_dir(const UserSettings& settings, const AppPaths& defaults) {
  std::string_view override_dir = text::trim(settings.data_dir_override);
  // The override is used as the data folder itself, with no "data" appended; a blank one keeps the
  // default.
  if (!override_dir.empty()) return fs::path(std::string(override_dir));
  return defaults.data_dir;
}

AppPaths resolve_paths(const UserSettings& settings, const AppPaths& defaults) {
  return with_data_dir(defaults, effective_data_dir(settings, defaults));
}

}  // namespace quillmere::config_store
