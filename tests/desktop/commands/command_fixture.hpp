// A desktop home in a temporary folder and an application handle without a window, for
// driving commands through the dispatcher: it records the events, the shortcuts and the
// opener's calls, and answers the folder dialog with what the test set.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "commands/dispatch.hpp"
#include "config_store/memory_credential_store.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class CommandApp : public desktop::AppHandle {
 public:
  explicit CommandApp(desktop::DesktopState& state) : state_(state) {}

  desktop::DesktopState& state() override { return state_; }
  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  Result<bool> register_global_shortcut(std::string_view text) override;
  void unregister_global_shortcuts() override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  Result<void> open_with_system(const std::string& uri_or_path) override;
  Result<void> reveal_in_file_manager(const std::filesystem::path& path) override;
  std::string shell_version() override { return "GTK test"; }

  std::vector<RecordedEvent> events(std::string_view name) const;
  // "open <text>", "reveal <path>", "pick <title>", "unregister", "register <text>".
  std::vector<std::string> calls() const;

  // What the folder dialog answers.
  Result<std::optional<std::filesystem::path>> picked = std::nullopt;
  // Makes the opener fail with this text.
  std::optional<std::string> opener_failure;

 private:
  void record(std::string call);

  desktop::DesktopState& state_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> calls_;
  desktop::TaskPool pool_;
};

// A home folder with a vault, and the generated models as the installation's model folder.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest();
  ~CommandTest() override;

  std::filesystem::path home() const { return dir_.path(); }
  std::filesystem::path vault() const { return dir_ / "vault"; }
  config_store::AppPaths paths() const { return config_store::AppPaths::from_root(home()); }
  // Onboarding done over the vault, the auto-ingest off.
  config_store::UserSettings ready_settings() const;
  void write_sample_vault() const;
  // A new state (and app) over the home with these settings and no engine.
  void start(const config_store::UserSettings& settings);
  // start() with ready settings and an engine opened over the sample vault.
  void start_with_engine();

  // The reply of a command; the test fails when the name is not handled.
  desktop::CommandReply call(const std::string& command,
                             const nlohmann::json& args = nlohmann::json::object());
  // The reply parsed, failing the test on a refusal.
  nlohmann::ordered_json ok(const std::string& command,
                            const nlohmann::json& args = nlohmann::json::object());
  // The refusal text, failing the test on success.
  std::string refused(const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object());

  config_store::MemoryCredentialStore credentials;
  std::unique_ptr<desktop::DesktopState> state;
  std::unique_ptr<CommandApp> app;

 private:
  TempDir dir_;
};

}  // namespace quillmere::testing
