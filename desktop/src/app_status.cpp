/*
 * Builds the status record in layers and turns it into JSON for the page. The snapshot first fills
 * in what the settings, the resolved paths and the built-in defaults can tell, so it has something
 * to show without an engine. A loaded engine's own status then replaces the model, index and count
 * values. Both early returns hand back the partly filled record with a message in place of an
 * error.
 */
#include "app_status.hpp"

#include <fmt/format.h>

#include "config_store/settings.hpp"
#include "engine/status.hpp"
#include "error.hpp"
#include "providers/embedding/model_cache.hpp"
#include "text/unicode.hpp"

namespace quillmere::desktop {

namespace {
nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const AppStatus& s) {
  // Stays JSON null when no ingest run is recorded, so the key is present either way.
  nlohmann::ordered_json last = nullptr;
  if (s.last_ingest) {
    last = nlohmann::ordered_json::object();
    last["status"] = s.last_ingest->status;
    last["started_at"] = s.last_ingest->started_at;
    last["finished_at"] = optional_text(s.last_ingest->finished_at);
  }
  // An ordered_json object keeps insertion order, so the order of these assignments is the order
  // of the keys in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["configured"] = s.configured;
  out["ready"] = s.ready;
  out["vault_path"] = s.vault_path;
  out["data_dir"] = s.data_dir;
  out["config_file"] = s.config_file;
  out["model_dir"] = s.model_dir;
  out["model_source"] = s.model_source;
  out["secret_supported"] = s.secret_supported;
  out["llm_configured"] = s.llm_configured;
  out["llm_model"] = optional_text(s.llm_model);
  out["embedding_model"] = s.embedding_model;
  out["embedding_dim"] = s.embedding_dim;
  out["index_version"] = s.index_version;
  out["documents"] = s.documents;
  out["chunks"] = s.chunks;
  out["indexed"] = s.indexed;
  out["pending"] = s.pending;
  out["error_chunks"] = s.error_chunks;
  out["ingest_running"] = s.ingest_running;
  out["last_ingest"] = std::move(last);
  out["message"] = optional_text(s.message);
  out["startup_warning"] = optional_text(s.startup_warning);
  out["engine_error"] = optional_text(s.engine_error);
  return out;
}

bool setup_complete(const config_store::UserSettings& settings) {
  return settings.onboarding_done && !text::is_blank(settings.vault_path);
}

std::string_view to_string(ModelSource source) {
  switch (source) {
    case ModelSource::UserData:
      return "用户数据目录";
    case ModelSource::Installation:
      return "随安装包分发";
    case ModelSource::Missing:
      // Leaves the switch for the shared return below, which also answers for a value outside the
      // enum.
      break;
  }
  return "缺失";
}

std::pair<std::filesystem::path, ModelSource> pick_model_dir(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& install_dirs) {
  if (providers::embedding::has_model_cache(primary)) return {primary, ModelSource::UserData};
  // The order of install_dirs is the priority: with no cache in the primary folder and caches in
  // the second and third entries, the second is returned.
  for (const auto& dir : install_dirs)
    if (providers::embedding::has_model_cache(dir)) return {dir, ModelSource::Installation};
  return {primary, ModelSource::Missing};
}

std::pair<std::filesystem::path, ModelSource> resolve_model_dir(
    const DesktopState& state, const config_store::UserSettings& settings) {
  auto paths = config_store::resolve_paths(settings, state.paths);
  return pick_model_dir(paths.model_dir, state.install_model_dirs);
}

AppStatus status_snapshot(const DesktopState& state) {
  auto settings = state.settings();
  auto paths = config_store::resolve_paths(settings, state.paths);
  auto [model_dir, source] = pick_model_dir(paths.model_dir, state.install_model_dirs);
  // Fetched once and kept in a local, so `ready` and the later calls speak of the same engine even
  // if the state's engine is switched meanwhile.
  auto engine = state.current_engine();

  // Stand in for the engine's model name and dimension until its status has been read.
  const auto& defaults = config_store::UserSettings::defaults();
  AppStatus s;
  s.configured = setup_complete(settings);
  s.ready = engine != nullptr;
  s.vault_path = settings.vault_path;
  s.data_dir = display_path(paths.data_dir);
  s.config_file = display_path(paths.config_file);
  s.model_dir = display_path(model_dir);
  s.model_source = std::string(to_string(source));
  s.llm_configured = !text::is_blank(settings.llm_base_url) && !text::is_blank(settings.llm_model);
  if (!text::is_blank(settings.llm_model))
    s.llm_model = std::string(text::trim(settings.llm_model));
  s.embedding_model = defaults.embedding_model;
  s.embedding_dim = defaults.embedding_dim;
  s.index_version = std::string(engine::kIndexVersion);
  s.startup_warning = state.startup_warning;

  if (!engine) {
    // Must be assigned before the block below, which appends to the text through the optional.
    s.message = s.configured ? "the engine is not loaded yet" : "setup is not complete";
    // After a failed opening the user learns why, and how to get going again.
    if (auto error = state.engine_error(); error && s.configured) {
      s.engine_error = *error;
      *s.message += fmt::format(
          ": {} (change the settings or fix the folder it names, then save the settings to "
          "open the engine again)",
          *error);
    }
    return s;
  }
  s.ingest_running = engine->ingest_running();
  auto status = engine->status();
  // A failed status query still returns ready = true, because an engine is loaded; the counts stay
  // 0 and the message carries the failure.
  if (!status) {
    s.message = status.error().to_string();
    return s;
  }
  // From here the engine's view wins over the settings read above, including the LLM fields: an
  // empty llm_model from the engine clears the name taken from the settings.
  s.embedding_model = status->embedding_model;
  s.embedding_dim = status->embedding_dim;
  s.index_version = status->index_version;
  s.llm_configured = status->llm_configured;
  s.llm_model = status->llm_model;
  s.documents = status->documents;
  s.chunks = status->chunks;
  s.indexed = status->indexed;
  s.pending = status->pending;
  s.error_chunks = status->error_chunks;
  s.last_ingest = status->last_ingest;
  return s;
}

}  // namespace quillmere::desktop
