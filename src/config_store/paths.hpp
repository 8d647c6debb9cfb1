// The home folder and the layout of the data folder inside it.
#pragma once

#include <filesystem>

#include "config/env.hpp"
#include "config_store/settings.hpp"
#include "error.hpp"

namespace quillmere::config_store {

struct AppPaths {
  std::filesystem::path config_dir;         // the home folder
  std::filesystem::path config_file;        // config.json in it
  std::filesystem::path data_dir;           // data, or the user's data folder once resolved
  std::filesystem::path sqlite_path;        // rag.sqlite in data_dir
  std::filesystem::path vector_table_path;  // vectors in data_dir
  std::filesystem::path text_index_path;    // text_index in data_dir
  std::filesystem::path model_dir;          // models in data_dir

  // The default layout under `root`. Touches nothing.
  static AppPaths from_root(const std::filesystem::path& root);

  // Creates config_dir, data_dir and model_dir with their parents, in that order. The first
  // failure is an Io error naming the folder that could not be created.
  Result<void> ensure_dirs() const;

  bool operator==(const AppPaths&) const = default;
};

// The default layout under the home folder: QUILLMERE_HOME (trimmed, when not blank), else
// $APPDATA/quillmere, else $XDG_CONFIG_HOME/quillmere, else ~/.config/quillmere.
// Creates nothing.
Result<AppPaths> app_paths(const config::EnvLookup& env = config::process_env());

// The settings' data_dir_override when it is not blank (trimmed, as written), else
// `defaults.data_dir`.
std::filesystem::path effective_data_dir(const UserSettings& settings, const AppPaths& defaults);

// `defaults` with the data folder and the four store locations moved to the data folder in
// force; config_dir and config_file stay.
AppPaths resolve_paths(const UserSettings& settings, const AppPaths& defaults);

}  // namespace quillmere::config_store
