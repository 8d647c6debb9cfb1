/*
 * Builds a configuration from the user's settings, opens an engine with it on a job thread, and
 * swaps that engine into the shared desktop state. Start-up goes through the same path as a later
 * reinitialisation and then announces the outcome as an event. The swap has a fixed order: watcher
 * off, old engine closed, new engine opened and stored, watcher restarted.
 */
#include "engine_init.hpp"

#include "auto_ingest.hpp"
#include "commands/engine_commands.hpp"
#include "config_store/build_config.hpp"
#include "engine/engine_opening.hpp"
#include "log/logger.hpp"

namespace quillmere::desktop {

namespace {
std::shared_ptr<spdlog::logger> commands_log() {
  return log::module_logger("quillmere_desktop_lib::commands");
}
}  // namespace

Result<engine::EnginePtr> open_engine(config_store::AppPaths paths,
                                      std::vector<std::filesystem::path> install_model_dirs,
                                      config_store::UserSettings settings,
                                      config_store::CredentialBackend& credentials,
                                      const engine::ProgressCallback& progress) {
  if (!setup_complete(settings)) return fail_shown(std::string(kSetupIncomplete));
  auto config = config_store::build_config(settings, paths, credentials);
  if (!config) return fail(config.error());
  auto [model_dir, source] = pick_model_dir(config->model_cache_dir, install_model_dirs);
  // Both paths are normalised as text, so "models/./x" and "models/x" count as the same folder and
  // cause neither a log line nor an override.
  if (model_dir.lexically_normal() != config->model_cache_dir.lexically_normal()) {
    commands_log()->info("embedding 模型来源：{}（{}）", to_string(source),
                         display_path(model_dir));
    config->model_cache_dir = model_dir;
  }
  // Validated after the override, so the check covers the model folder that will really be used.
  if (auto valid = config->validate(); !valid) return fail(valid.error());
  auto opened = engine::Engine::connect(std::move(*config), progress);
  if (!opened) return fail(opened.error());
  return std::move(*opened);
}

Result<engine::EnginePtr> open_engine_job(const DesktopState& state,
                                          config_store::UserSettings settings,
                                          ingestion::ProgressCallback progress) {
  // Paths, folders and settings are copied into the job, but the credentials are only referenced,
  // so `state` has to outlive the opening; this function blocks in wait() meanwhile.
  engine::EngineOpening opening(
      [paths = state.paths, dirs = state.install_model_dirs, settings = std::move(settings),
       &credentials = state.credentials, progress = std::move(progress)] {
        return open_engine(paths, dirs, settings, credentials, progress);
      },
      [](std::function<void()> body) {
        // start_job_thread returns a text only when the thread was refused, so transform leaves a
        // successful start untouched and words the refusal.
        return detail::start_job_thread(std::move(body)).transform([](const std::string& reason) {
          return fmt::format("could not start the {} worker: {}", kEngineJobLabel, reason);
        });
      });
  try {
    return opening.wait();
  } catch (const std::exception& e) {
    detail::record_job_crash(e.what());
  } catch (...) {
    detail::record_job_crash("panic");
  }
  // Reached only after a caught exception, since the try block returns otherwise.
  return fail_shown(fmt::format("the {} worker exited early", kEngineJobLabel));
}

Result<void> reopen_engine(AppHandle& app, config_store::UserSettings settings) {
  auto& state = app.state();
  // The watcher ingests through the engine: it stops before that engine is released.
  state.set_watcher(nullptr);
  state.close_engine();
  // A keyword index of an earlier version is rebuilt while the engine opens.
  auto opened = open_engine_job(state, std::move(settings), commands::emit_progress(app));
  if (!opened) {
    state.set_engine_error(opened.error().to_string());
    return fail(opened.error());
  }
  // Clears the failure a previous attempt may have left, so the status does not show it beside a
  // working engine.
  state.set_engine_error(std::nullopt);
  state.set_engine(std::move(*opened));
  // Comes after set_engine, so the new engine is already in its slot when auto-ingest restarts.
  restart_auto_ingest(app);
  return {};
}

Result<AppStatus> reinit_engine(AppHandle& app) {
  auto settings = app.state().settings();
  // Tested before reopen_engine, which closes the current engine first: incomplete settings thus
  // leave a running engine in place.
  if (!setup_complete(settings)) return fail_shown(std::string(kSetupIncomplete));
  if (auto reopened = reopen_engine(app, std::move(settings)); !reopened)
    return fail(reopened.error());
  return status_snapshot(app.state());
}

void startup_engine_task(AppHandle& app) {
  auto log = log::module_logger("quillmere_desktop_lib");
  if (!setup_complete(app.state().settings())) {
    log->info("尚未完成初始化，等待前端引导");
    return;
  }
  auto status = reinit_engine(app);
  if (status) {
    log->info("引擎就绪: {} 篇 / {} 切片", status->documents, status->chunks);
    app.emit("engine:ready", to_json(*status));
  } else {
    log->error("引擎初始化失败: {}", status.error().to_string());
    app.emit("engine:error", status.error().to_string());
  }
}

// For example "/Data/Notes//" becomes "/data/notes", and "/" alone becomes an empty key. Letters
// outside ASCII keep their case, so paths differing only in such a letter stay different.
std::string trim_trailing_separators(const std::filesystem::path& path) {
  std::string key = display_path(path);
  while (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

}  // namespace quillmere::desktop
