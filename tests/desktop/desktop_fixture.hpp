// A desktop home in a temporary folder (config.json, a sample vault, the generated embedding
// model as the installation's model folder) and an application handle without a window that
// records the events it is asked to send.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "config_store/memory_credential_store.hpp"
#include "support/engine_folder.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

struct SentEvent {
  std::string name;
  std::string payload;  // compact JSON text
};

class RecordingApp : public desktop::AppHandle {
 public:
  explicit RecordingApp(desktop::DesktopState& state);
  ~RecordingApp() override;

  desktop::DesktopState& state() override { return state_; }
  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  Result<bool> register_global_shortcut(std::string_view) override {
    return fail_shown("no window in this test");
  }
  void unregister_global_shortcuts() override {}
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string&) override {
    return fail_shown("no window in this test");
  }
  Result<void> open_with_system(const std::string&) override {
    return fail_shown("no window in this test");
  }
  Result<void> reveal_in_file_manager(const std::filesystem::path&) override {
    return fail_shown("no window in this test");
  }
  std::string shell_version() override { return "test"; }

  std::vector<SentEvent> events() const;
  std::vector<SentEvent> events_named(std::string_view name) const;

 private:
  desktop::DesktopState& state_;
  mutable std::mutex mutex_;
  std::vector<SentEvent> events_;
  desktop::TaskPool pool_;
};

// Settings and folders of one desktop home.
class DesktopHome {
 public:
  DesktopHome();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path vault() const { return dir_ / "vault"; }
  config_store::AppPaths paths() const { return config_store::AppPaths::from_root(root()); }
  // Onboarding done over the sample vault, the auto-ingest off.
  config_store::UserSettings ready_settings() const;
  void write_sample_vault() const;
  // A state over the home whose installation model folder holds the generated model.
  std::unique_ptr<desktop::DesktopState> state(const config_store::UserSettings& settings);

  config_store::MemoryCredentialStore credentials;

 private:
  TempDir dir_;
};

}  // namespace quillmere::testing
