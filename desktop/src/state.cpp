/*
 * Holds the desktop's shared slots behind their locks. Getters copy a value or shared pointer out
 * under a lock, so callers go on without holding it, and setters swap the new value in. A replaced
 * engine or watcher is let go only after its slot is unlocked, whereas close_engine() deliberately
 * keeps the slot locked while the engine releases its stores.
 */
#include "state.hpp"

namespace quillmere::desktop {

std::optional<nlohmann::json> LastAutoIngest::get() const {
  async::ReaderLock guard(lock);
  return payload;
}

void LastAutoIngest::set(nlohmann::json value) {
  async::WriterLock guard(lock);
  payload = std::move(value);
}

// In the initialisers the names in parentheses are the parameters, not the members. A null
// credentials pointer selects the default store.
DesktopState::DesktopState(config_store::AppPaths paths, config_store::UserSettings settings,
                           std::vector<std::filesystem::path> install_model_dirs,
                           config_store::CredentialBackend* credentials)
    : paths(std::move(paths)),
      install_model_dirs(std::move(install_model_dirs)),
      credentials(credentials ? *credentials : config_store::default_credential_store()),
      settings_(std::move(settings)),
      auto_ingest_running_(std::make_shared<std::atomic<bool>>(false)),
      last_auto_ingest_(std::make_shared<LastAutoIngest>()) {}

config_store::UserSettings DesktopState::settings() const {
  async::ReaderLock guard(settings_lock_);
  return settings_;
}

void DesktopState::replace_settings(config_store::UserSettings settings) {
  async::WriterLock guard(settings_lock_);
  settings_ = std::move(settings);
}

Result<engine::EnginePtr> DesktopState::engine() const {
  async::ReaderLock guard(engine_lock_);
  if (!engine_) return fail_shown(std::string(kEngineNotReady));
  return engine_;
}

engine::EnginePtr DesktopState::current_engine() const {
  async::ReaderLock guard(engine_lock_);
  return engine_;
}

void DesktopState::set_engine(engine::EnginePtr engine) {
  // Declared outside the block: if this is the last reference, the old engine is destroyed after
  // the lock is released and readers do not wait for it.
  engine::EnginePtr previous;
  {
    async::WriterLock guard(engine_lock_);
    previous = std::exchange(engine_, std::move(engine));
  }
}

void DesktopState::close_engine() {
  async::WriterLock guard(engine_lock_);
  // The slot is emptied first, so a second call finds null and does nothing.
  engine::EnginePtr taken = std::exchange(engine_, nullptr);
  if (taken) taken->release_writer();
}

void DesktopState::set_watcher(std::shared_ptr<notify::Watcher> watcher) {
  std::shared_ptr<notify::Watcher> previous;
  {
    async::WriterLock guard(watcher_lock_);
    previous = std::exchange(watcher_, std::move(watcher));
  }
  // has_watcher() takes watcher_lock_ itself, so this line must stay outside the block above.
  auto_ingest_running_->store(has_watcher());
  previous.reset();  // stops the previous watcher, after the new one is in place
}

bool DesktopState::has_watcher() const {
  async::ReaderLock guard(watcher_lock_);
  return watcher_ != nullptr;
}

std::optional<std::string> DesktopState::engine_error() const {
  async::MutexLock guard(engine_error_lock_);
  return engine_error_;
}

void DesktopState::set_engine_error(std::optional<std::string> error) {
  async::MutexLock guard(engine_error_lock_);
  engine_error_ = std::move(error);
}

void DesktopState::set_emitter(EventEmitterPtr emitter) {
  async::WriterLock guard(emitter_lock_);
  emitter_ = std::move(emitter);
}

EventEmitterPtr DesktopState::emitter() const {
  async::ReaderLock guard(emitter_lock_);
  return emitter_;
}

AutoIngestHandles DesktopState::task_handles() const {
  // The flag and the last payload are shared pointers, so a task can use them even after the state
  // is gone.
  AutoIngestHandles handles{auto_ingest_running_, last_auto_ingest_, nullptr};
  // If the lock is not free, emitter stays null, so users of the handles must check it.
  if (emitter_lock_.try_lock_shared()) {
    handles.emitter = emitter_;
    emitter_lock_.unlock_shared();
  }
  return handles;
}

}  // namespace quillmere::desktop
