// Opening the knowledge-base engine for the desktop: the engine initialiser with its vault
// watcher, the start-up task and the consumer of the watcher's events.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_status.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings.hpp"
#include "engine/engine.hpp"
#include "engine/reindex_report.hpp"

namespace quillmere::desktop {

inline constexpr std::string_view kSetupIncomplete =
    "setup is not complete: choose the vault folder first";
// The label of engine-opening jobs.
inline constexpr std::string_view kEngineJobLabel = "引擎初始化";

// The job body that opens a writable engine from the settings (checked for completed setup),
// the base paths and the installation's model folders. Touches no shared state; a rebuild
// of the keyword index reports to `progress`.
Result<engine::EnginePtr> open_engine(config_store::AppPaths paths,
                                      std::vector<std::filesystem::path> install_model_dirs,
                                      config_store::UserSettings settings,
                                      config_store::CredentialBackend& credentials,
                                      const engine::ProgressCallback& progress = {});

// open_engine on a job thread of its own (an engine opening), waited for.
Result<engine::EnginePtr> open_engine_job(const DesktopState& state,
                                          config_store::UserSettings settings,
                                          engine::ProgressCallback progress = {});

// Replaces the engine in use with one opened from `settings`: the auto-ingest watcher stops
// first (no ingest may run on an engine being released), then the engine is released, the new
// one opened and, by the settings, a new watcher started on it. When opening fails the slot
// stays empty and the failure is kept as the engine error for the status.
Result<void> reopen_engine(AppHandle& app, config_store::UserSettings settings);

// reopen_engine with the current settings, once setup is complete; returns a fresh status.
Result<AppStatus> reinit_engine(AppHandle& app);

// Opens the engine at start when setup is complete and announces `engine:ready` (the status)
// or `engine:error` (the error text).
void startup_engine_task(AppHandle& app);

// The folder comparison key of the data-folder check: lossy text, trailing '/' and '\'
// removed, ASCII letters lower-cased.
std::string trim_trailing_separators(const std::filesystem::path& path);

}  // namespace quillmere::desktop
