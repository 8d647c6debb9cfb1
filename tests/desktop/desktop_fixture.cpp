/*
 * Builds application states over a temporary home and records what they send. DesktopHome supplies
 * the folders, settings and sample notes, and a RecordingApp placed over its state installs an
 * emitter that appends events to a locked list. Tests read copies of that list.
 */
#include "desktop_fixture.hpp"

#include "log/logger.hpp"

namespace quillmere::testing {

// The emitter holds this object's address, so the state must not send events once the RecordingApp
// is gone.
RecordingApp::RecordingApp(desktop::DesktopState& state) : state_(state) {
  state_.set_emitter(std::make_shared<desktop::EventEmitter>(
      [this](const std::string& name, const std::string& payload) {
        // Events may come from pool tasks while a test is reading the list.
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
      }));
}

// A consumer task runs until its watcher stops: stop it before the pool waits for its tasks.
RecordingApp::~RecordingApp() {
  state_.set_watcher(nullptr);
}

void RecordingApp::emit(std::string_view event, nlohmann::ordered_json payload) {
  if (auto emitter = state_.emitter()) emitter->emit(event, std::move(payload));
}

std::vector<SentEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SentEvent> RecordingApp::events_named(std::string_view name) const {
  std::vector<SentEvent> out;
  // Works on the copy from events(), so the lock is not held while filtering.
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

DesktopHome::DesktopHome() {
  std::filesystem::create_directories(vault());
}

config_store::UserSettings DesktopHome::ready_settings() const {
  config_store::UserSettings s;
  s.vault_path = vault().string();
  s.onboarding_done = true;
  s.auto_ingest = false;
  return s;
}

void DesktopHome::write_sample_vault() const {
  write_file(vault() / "garden.md",
             "---\ntags: [garden]\n---\n# Tomatoes\n\nTomatoes need six hours of sun and deep "
             "watering twice a week. Stake them early.\n");
  write_file(vault() / "projects/alpha.md",
             "# Alpha project\n\nThe alpha project ships the offline search feature in March. "
             "Owner: Lin.\n");
  write_file(vault() / "projects/会议.md",
             "# 周会\n\n本周讨论了向量检索的召回率，决定下周完成评测。\n");
}

std::unique_ptr<desktop::DesktopState> DesktopHome::state(
    const config_store::UserSettings& settings) {
  // The state gets a pointer to this home's credentials, so the home must outlive it.
  return std::make_unique<desktop::DesktopState>(
      paths(), settings, std::vector<std::filesystem::path>{QUILLMERE_TEST_MODELS_DIR},
      &credentials);
}

}  // namespace quillmere::testing
