/*
 * Carries a test's command into the dispatcher and keeps what the command asked of the shell. A
 * test first calls start or start_with_engine, which builds the state and then the app over it; ok
 * and refused then go through call, which hands the current app to invoke_handler. Events and
 * calls share one mutex, so that tasks on the app's pool may add to them while a test reads.
 */
#include "command_fixture.hpp"

#include "engine_init.hpp"

namespace quillmere::testing {

void CommandApp::emit(std::string_view event, nlohmann::ordered_json payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload)});
}

void CommandApp::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

Result<bool> CommandApp::register_global_shortcut(std::string_view text) {
  record("register " + std::string(text));
  // Blank text answers false, which is no error, and one fixed shortcut fails. The call is
  // recorded before either, so refused attempts are listed too.
  if (text.find_first_not_of(" \t") == std::string_view::npos) return false;
  if (text == "Ctrl+Alt+F12") return fail_shown("注册全局快捷键 Ctrl+Alt+F12 失败：bad");
  return true;
}

void CommandApp::unregister_global_shortcuts() {
  record("unregister");
}

Result<std::optional<std::filesystem::path>> CommandApp::pick_folder(const std::string& title) {
  record("pick " + title);
  return picked;
}

Result<void> CommandApp::open_with_system(const std::string& uri_or_path) {
  record("open " + uri_or_path);
  if (opener_failure) return fail_shown(*opener_failure);
  return {};
}

Result<void> CommandApp::reveal_in_file_manager(const std::filesystem::path& path) {
  record("reveal " + path.string());
  if (opener_failure) return fail_shown(*opener_failure);
  return {};
}

std::vector<RecordedEvent> CommandApp::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& event : events_)
    if (event.name == name) out.push_back(event);
  return out;
}

std::vector<std::string> CommandApp::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

CommandTest::CommandTest() {
  std::filesystem::create_directories(vault());
}

CommandTest::~CommandTest() {
  // The app goes first, as it holds a reference to the state. A test that never called start has
  // no state to close.
  app.reset();
  if (state) {
    state->set_watcher(nullptr);
    state->close_engine();
  }
}

config_store::UserSettings CommandTest::ready_settings() const {
  auto settings = config_store::UserSettings::defaults();
  settings.vault_path = vault().string();
  settings.onboarding_done = true;
  settings.auto_ingest = false;
  return settings;
}

void CommandTest::write_sample_vault() const {
  write_file(vault() / "garden.md",
             "# Tomatoes\n\nTomatoes need six hours of sun and deep watering twice a week.\n");
  write_file(vault() / "projects/alpha.md",
             "# Alpha project\n\nThe alpha project ships the offline search feature in March.\n");
  write_file(vault() / "projects/会议.md", "# 周会\n\n本周讨论了向量检索的召回率。\n");
}

void CommandTest::start(const config_store::UserSettings& settings) {
  // The old app refers to the old state, so it has to go before the state is replaced.
  app.reset();
  state = std::make_unique<desktop::DesktopState>(
      paths(), settings, std::vector<std::filesystem::path>{QUILLMERE_TEST_MODELS_DIR},
      &credentials);
  app = std::make_unique<CommandApp>(*state);
}

void CommandTest::start_with_engine() {
  write_sample_vault();
  start(ready_settings());
  auto engine = desktop::open_engine_job(*state, state->settings());
  // A failed assertion leaves only this function; the test that called it goes on without an
  // engine.
  ASSERT_TRUE(engine) << engine.error().to_string();
  state->set_engine(*engine);
}

desktop::CommandReply CommandTest::call(const std::string& command, const nlohmann::json& args) {
  auto reply = desktop::commands::invoke_handler(*app, command, args);
  // An empty optional means that no command has this name; a refusal is a filled optional holding
  // an error.
  EXPECT_TRUE(reply.has_value()) << command << " was not handled";
  if (!reply) return fail_shown("not handled");
  return *reply;
}

nlohmann::ordered_json CommandTest::ok(const std::string& command, const nlohmann::json& args) {
  auto reply = call(command, args);
  EXPECT_TRUE(reply.has_value()) << command << ": " << reply.error().to_string();
  // EXPECT does not stop the test, so a null value is returned instead of parsing a missing reply.
  if (!reply) return nullptr;
  return nlohmann::ordered_json::parse(*reply);
}

std::string CommandTest::refused(const std::string& command, const nlohmann::json& args) {
  auto reply = call(command, args);
  EXPECT_FALSE(reply.has_value()) << command << " answered " << reply.value_or("");
  return reply ? std::string() : reply.error().to_string();
}

}  // namespace quillmere::testing
