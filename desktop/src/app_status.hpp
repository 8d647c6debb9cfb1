// The status record of the desktop (`app_status`, `init_engine`, `save_settings` and the
// `engine:ready` payload) and the choice of the embedding model's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config_store/paths.hpp"
#include "config_store/settings.hpp"
#include "engine/status.hpp"
#include "state.hpp"

namespace quillmere::desktop {

struct AppStatus {
  bool configured = false;
  bool ready = false;
  std::string vault_path;
  std::string data_dir;
  std::string config_file;
  std::string model_dir;
  std::string model_source;
  bool secret_supported = true;
  bool llm_configured = false;
  std::optional<std::string> llm_model;
  std::string embedding_model;
  std::uint64_t embedding_dim = 0;
  std::string index_version;
  std::int64_t documents = 0;
  std::int64_t chunks = 0;
  std::int64_t indexed = 0;
  std::int64_t pending = 0;
  std::int64_t error_chunks = 0;
  bool ingest_running = false;
  std::optional<engine::IngestRunSummary> last_ingest;
  std::optional<std::string> message;
  std::optional<std::string> startup_warning;
  // Why the last opening of the engine failed, while no engine is loaded: the page shows it
  // at once instead of waiting for an event it may have missed.
  std::optional<std::string> engine_error;
};

// The record as one JSON object, keys in field order.
nlohmann::ordered_json to_json(const AppStatus& status);

// A fresh status from the state and, with an engine loaded, the engine's own status. Never
// fails: problems are reported in `message`.
AppStatus status_snapshot(const DesktopState& state);

// True when onboarding is done and the vault path is not blank.
bool setup_complete(const config_store::UserSettings& settings);

enum class ModelSource { UserData = 0, Installation = 1, Missing = 2 };
// "用户数据目录", "随安装包分发", "缺失".
std::string_view to_string(ModelSource source);

// The primary folder when it holds a "models--" entry, else the first such installation
// folder, else the primary folder as missing. Never fails.
std::pair<std::filesystem::path, ModelSource> pick_model_dir(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& install_dirs);
// pick_model_dir over the model folder of the paths resolved for `settings`.
std::pair<std::filesystem::path, ModelSource> resolve_model_dir(
    const DesktopState& state, const config_store::UserSettings& settings);

}  // namespace quillmere::desktop
