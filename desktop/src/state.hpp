// The desktop state: the one record through which every command and task of the desktop
// reaches the engine, the settings in force, the vault watcher of the auto-ingest and the
// event emitter. Each slot has its own arrival-order read-write lock; no operation holds two
// of them at once, and the engine slot is always locked before the engine's own lock (the
// slots' locks are checked by clang's thread-safety analysis).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/fifo_shared_mutex.hpp"
#include "async/mutex.hpp"
#include "config_store/credentials.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings.hpp"
#include "engine/engine.hpp"
#include "events.hpp"
#include "ingest_jobs.hpp"
#include "jobs.hpp"

namespace quillmere::notify {
class Watcher;
}

namespace quillmere::desktop {

inline constexpr std::string_view kEngineNotReady =
    "the engine is not ready: finish setup first, or wait for the index rebuild to finish";

// The payload of the latest auto-ingest event, shared with the consumer tasks.
struct LastAutoIngest {
  mutable async::FifoSharedMutex lock;
  std::optional<nlohmann::json> payload GUARDED_BY(lock);

  std::optional<nlohmann::json> get() const;
  void set(nlohmann::json value);
};

// What an auto-ingest consumer task needs of the state.
struct AutoIngestHandles {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<LastAutoIngest> last;
  EventEmitterPtr emitter;  // null when none was stored, or its slot was being written
};

class DesktopState {
 public:
  // `credentials` holds the API key and the local password (the session's Secret Service
  // unless given); it must outlive the state.
  DesktopState(config_store::AppPaths paths, config_store::UserSettings settings,
               std::vector<std::filesystem::path> install_model_dirs,
               config_store::CredentialBackend* credentials = nullptr);
  DesktopState(const DesktopState&) = delete;
  DesktopState& operator=(const DesktopState&) = delete;

  // The base locations under the home folder; never re-based on the data-folder override.
  const config_store::AppPaths paths;
  // The installation's folders that may hold the embedding model, in search order.
  const std::vector<std::filesystem::path> install_model_dirs;
  config_store::CredentialBackend& credentials;
  // Why config.json was set aside at start; assigned before the state is shared.
  std::optional<std::string> startup_warning;

  // A copy of the settings in force.
  config_store::UserSettings settings() const;
  // Replaces the whole settings record (the settings command is the only writer).
  void replace_settings(config_store::UserSettings settings);

  // The engine in use, or kEngineNotReady.
  Result<engine::EnginePtr> engine() const;
  // The engine in use, or null.
  engine::EnginePtr current_engine() const;
  void set_engine(engine::EnginePtr engine);
  // Empties the engine slot and releases the taken engine's stores (waiting for its running
  // operations) while holding the slot, so later engine() calls see kEngineNotReady.
  void close_engine();

  // Installs `watcher` (or none), sets the auto-ingest flag accordingly, then stops the
  // previous watcher.
  void set_watcher(std::shared_ptr<notify::Watcher> watcher);
  bool has_watcher() const;
  // Whether a vault watcher of the auto-ingest is installed.
  bool auto_ingest_running() const { return auto_ingest_running_->load(); }
  // The latest auto-ingest payload, or none.
  std::optional<nlohmann::json> last_auto_ingest() const { return last_auto_ingest_->get(); }

  // Why the last attempt to open the engine failed; cleared by a successful opening.
  std::optional<std::string> engine_error() const;
  void set_engine_error(std::optional<std::string> error);

  // The ingest runs that the page's ingest command and the vault watcher share.
  const std::shared_ptr<SharedIngest>& shared_ingest() const { return shared_ingest_; }

  void set_emitter(EventEmitterPtr emitter);
  EventEmitterPtr emitter() const;
  // Never waits: the emitter is left out when its slot is being written.
  AutoIngestHandles task_handles() const;

 private:
  mutable async::FifoSharedMutex settings_lock_;
  config_store::UserSettings settings_ GUARDED_BY(settings_lock_);
  mutable async::FifoSharedMutex engine_lock_;
  engine::EnginePtr engine_ GUARDED_BY(engine_lock_);
  mutable async::Mutex engine_error_lock_;
  std::optional<std::string> engine_error_ GUARDED_BY(engine_error_lock_);
  mutable async::FifoSharedMutex watcher_lock_;
  std::shared_ptr<notify::Watcher> watcher_ GUARDED_BY(watcher_lock_);
  mutable async::SharedMutex emitter_lock_;  // try_lock_shared for task_handles
  EventEmitterPtr emitter_ GUARDED_BY(emitter_lock_);
  std::shared_ptr<std::atomic<bool>> auto_ingest_running_;
  std::shared_ptr<LastAutoIngest> last_auto_ingest_;
  const std::shared_ptr<SharedIngest> shared_ingest_ = std::make_shared<SharedIngest>();
};

}  // namespace quillmere::desktop
