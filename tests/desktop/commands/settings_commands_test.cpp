// The settings view, saving settings with the secrets, the folder pickers, preflight and the
// application's own information.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_fixture.hpp"
#include "config_store/secret_service_store.hpp"
#include "config_store/settings_file.hpp"
#include "providers/embedding/local_provider.hpp"

namespace quillmere::testing {
namespace {

using nlohmann::json;

// Checks how settings and secrets are read, saved and taken back, along with the folder pickers,
// the preflight and the application information. A save passes through several stages that share
// the settings file, the credential store, the registered shortcut and the open engine, so the
// tests compare these before and after each refusal. Many tests turn the ready settings into JSON,
// change a field and send the whole record back. A test that compares the file needs one on disk
// first, because starting the state does not write it.
class SettingsCommandsTest : public CommandTest {
 protected:
  json settings_json(const config_store::UserSettings& settings) {
    return json::parse(*settings.serialize());
  }
  // The outer star unwraps the result of the read, and the optional inside says whether a
  // credential exists, so an empty optional means that nothing is stored.
  std::optional<std::string> stored(std::string_view target) {
    return *config_store::read_credential(target, credentials);
  }
};

TEST_F(SettingsCommandsTest, TheViewSaysOnlyWhetherSecretsAreStored) {
  start(ready_settings());
  auto view = ok("get_settings");
  EXPECT_EQ(view["settings"]["vault_path"], vault().string());
  EXPECT_EQ(view["llm_api_key_set"], false);
  EXPECT_EQ(view["llm_api_key_error"], nullptr);
  EXPECT_EQ(view["local_api_password_set"], false);
  // Without an override the data folder in use is the default one.
  EXPECT_EQ(view["paths"]["data_dir"], view["paths"]["default_data_dir"]);
  EXPECT_EQ(view["paths"]["model_dir"], QUILLMERE_TEST_MODELS_DIR);

  // The length of 5 keeps the zero byte and the x behind it in the string; without it the text
  // would end at "sk-". A key with such a byte counts as not set, and the view still answers, with
  // the error beside it.
  ASSERT_TRUE(credentials.write(config_store::kLlmApiKeyTarget, std::string("sk-\0x", 5)));
  view = ok("get_settings");
  EXPECT_EQ(view["llm_api_key_set"], false);
  EXPECT_TRUE(view["llm_api_key_error"].get<std::string>().starts_with("Config error: "));
  // The error text must not repeat any part of the stored key.
  EXPECT_EQ(view.dump().find("sk-"), std::string::npos);

  ASSERT_TRUE(credentials.write(config_store::kLlmApiKeyTarget, "sk-secret"));
  view = ok("get_settings");
  EXPECT_EQ(view["llm_api_key_set"], true);
  EXPECT_EQ(view.dump().find("sk-secret"), std::string::npos);

  // A damaged password is treated more strictly than a damaged key: the whole view is refused.
  ASSERT_TRUE(credentials.write(config_store::kLocalApiPasswordTarget, std::string("p\0w", 3)));
  EXPECT_TRUE(refused("get_settings").starts_with("Config error: "));
}

TEST_F(SettingsCommandsTest, TheViewOffersTheDefaultsAndEveryModelTheEngineLoads) {
  start(ready_settings());
  // Parsing the text again gives plain json, which sorts its keys, so the comparisons below do not
  // depend on the order in the reply.
  const auto view = json::parse(ok("get_settings").dump());

  // A fresh install's record key for key, so the page can start a new one from it.
  const auto& defaults = view["defaults"];
  const auto fresh_install = settings_json(config_store::UserSettings::defaults());
  for (const auto& [key, value] : fresh_install.items()) EXPECT_EQ(defaults[key], value) << key;
  // The loop above only shows that the view agrees with the code's defaults. These fixed values
  // also catch a change to the defaults themselves.
  EXPECT_EQ(defaults["llm_temperature"], 0.2);
  EXPECT_EQ(defaults["local_api_port"], 8000);
  EXPECT_EQ(defaults["global_shortcut"], "Ctrl+Shift+Space");
  EXPECT_EQ(defaults["final_k"], 6);
  auto fresh = defaults;
  // A record without this field must still save, since missing fields take their defaults.
  fresh.erase("final_k");
  fresh["vault_path"] = vault().string();
  fresh["onboarding_done"] = true;
  fresh["auto_ingest"] = false;  // no watcher outlives the fixture's task pool
  ok("save_settings", json{{"settings", fresh}});

  // The list holds exactly the models the engine accepts, each with its dimension.
  EXPECT_EQ(view["embedding_models"], json::parse(R"([{"name":"bge-small-zh-v1.5","dim":512},
      {"name":"bge-large-zh-v1.5","dim":1024},{"name":"bge-m3","dim":1024}])"));
  // Nothing can load from a folder without models, so the wording of the error decides: a listed
  // name fails for lack of files, an unlisted one as unsupported.
  const auto empty_cache = home() / "no-models";
  for (const auto& model : view["embedding_models"]) {
    auto loaded =
        providers::embedding::load_embedding_model(empty_cache, model["name"].get<std::string>());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message().find("unsupported"), std::string::npos) << model;
  }
  // The counterpart to the loop: a model that is not on the list fails with exactly the words the
  // listed ones must not produce.
  auto other = providers::embedding::load_embedding_model(empty_cache, "bge-base-zh-v1.5");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message().find("unsupported embedding model"), std::string::npos);
}

TEST_F(SettingsCommandsTest, WithoutASessionBusTheViewAnswersAndSaysWhyNoKeyCanBeKept) {
  // The session's real credential store, with no session bus to reach it through.
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved_address = previous ? std::optional(previous) : std::nullopt;
  // The address names a socket that does not exist, and the final 1 overwrites a value already
  // set. It is set before the store is created.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home() / "no-bus").string()).c_str(), 1);
  config_store::SecretServiceStore store;
  auto settings = ready_settings();
  // This state gets the real store in place of the fixture's credentials, so both the view and the
  // save below go through it.
  state = std::make_unique<desktop::DesktopState>(
      paths(), settings, std::vector<std::filesystem::path>{QUILLMERE_TEST_MODELS_DIR}, &store);
  app = std::make_unique<CommandApp>(*state);
  // Puts a file on disk, so the comparison after the refused save has something to compare with.
  ASSERT_TRUE(config_store::save_settings(settings, paths()));
  const std::string file_before = read_file(paths().config_file);

  auto view = ok("get_settings");
  EXPECT_EQ(view["settings"]["vault_path"], vault().string());
  EXPECT_EQ(view["llm_api_key_set"], false);
  EXPECT_EQ(view["local_api_password_set"], false);
  // A store that cannot be reached costs only the key fields. The rest of the view must still be
  // there, or the window could not show its settings.
  EXPECT_TRUE(view["llm_api_key_error"].get<std::string>().starts_with(
      "Config error: the credential store is unavailable: no D-Bus session bus"))
      << view["llm_api_key_error"];

  // Saving a key then fails with what to do, and the settings file stays as it was.
  auto args = json{{"settings", settings_json(settings)}, {"llmApiKey", "sk-new"}};
  auto refusal = refused("save_settings", args);
  EXPECT_TRUE(
      refusal.starts_with("无法保存 API Key：本机没有正在运行的 Secret Service（系统密钥环）。"
                          "请启动 GNOME Keyring 或 KeePassXC 的 Secret Service 集成后再保存"))
      << refusal;
  // The cause from the store follows the advice, so the user sees both.
  EXPECT_NE(refusal.find("详情：no D-Bus session bus"), std::string::npos) << refusal;
  // The advice must fit this platform and not name the credential store of Windows.
  EXPECT_EQ(refusal.find("Credential Manager"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("sk-new"), std::string::npos);
  EXPECT_EQ(read_file(paths().config_file), file_before);

  // The environment belongs to the whole process, so tests that run later would otherwise inherit
  // the dead address. A variable that was not set is removed, not set to an empty text.
  if (saved_address)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_address->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(SettingsCommandsTest, SavingStoresSecretsWritesTheFileAndReopensTheEngine) {
  start_with_engine();
  auto settings = settings_json(ready_settings());
  settings["global_shortcut"] = "Ctrl+Alt+K";
  // The spaces around the key are trimmed before it is stored. The null password counts as absent,
  // so nothing is stored for it.
  auto status =
      ok("save_settings",
         {{"settings", settings}, {"llmApiKey", "  sk-new  "}, {"localApiPassword", nullptr}});
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(stored(config_store::kLlmApiKeyTarget), "sk-new");
  EXPECT_FALSE(stored(config_store::kLocalApiPasswordTarget));
  auto on_disk = config_store::read_settings(paths());
  ASSERT_TRUE(on_disk);
  // The file and the running state must agree after a save, so both are checked.
  EXPECT_EQ(on_disk->global_shortcut, "Ctrl+Alt+K");
  EXPECT_EQ(state->settings().global_shortcut, "Ctrl+Alt+K");
  // The old shortcut is released before the new one is registered.
  EXPECT_EQ(app->calls(), (std::vector<std::string>{"unregister", "register Ctrl+Alt+K"}));
  // No temporary file may stay behind after a successful save.
  EXPECT_EQ(std::filesystem::exists(home() / "config.json.tmp"), false);
  // The key belongs in the credential store and must never reach the settings file.
  EXPECT_EQ(read_file(home() / "config.json").find("sk-new"), std::string::npos);

  // Absent keeps the key, blanks delete it; keys the record lacks take their defaults.
  ok("save_settings",
     {{"settings",
       {{"vault_path", vault().string()}, {"onboarding_done", true}, {"auto_ingest", false}}}});
  EXPECT_EQ(stored(config_store::kLlmApiKeyTarget), "sk-new");
  // This record had no shortcut, so the default replaced the earlier Ctrl+Alt+K.
  EXPECT_EQ(state->settings().global_shortcut, "Ctrl+Shift+Space");
  ok("save_settings", {{"settings", settings}, {"llmApiKey", "   "}});
  EXPECT_FALSE(stored(config_store::kLlmApiKeyTarget));
  // An empty list instead of a refusal shows that an engine is still open after the three saves.
  EXPECT_EQ(ok("sessions_list"), nlohmann::ordered_json::array());
}

TEST_F(SettingsCommandsTest, SavingRefusesBadDataFoldersAndReportsAnEngineThatCannotOpen) {
  start(ready_settings());
  auto settings = settings_json(ready_settings());
  // A relative path, a Windows drive without a root and a tilde, which is not expanded.
  for (const char* bad : {"kb/notes", "C:kb", "~/data"}) {
    // The spaces are trimmed before the check, so the refusal quotes the bare path.
    settings["data_dir_override"] = std::string(" ") + bad + " ";
    EXPECT_EQ(refused("save_settings", {{"settings", settings}}),
              std::string("the data folder must be an absolute path: ") + bad);
  }
  // Starting wrote no file and all three saves were refused, so there must still be none.
  EXPECT_FALSE(std::filesystem::exists(home() / "config.json"));

  // The default data folder, with a trailing separator, is stored as no override.
  settings["data_dir_override"] = paths().data_dir.string() + "/";
  ok("save_settings", {{"settings", settings}});
  EXPECT_EQ(state->settings().data_dir_override, "");

  // A new folder is created and kept as written.
  const auto elsewhere = home() / "elsewhere" / "data";
  settings["data_dir_override"] = elsewhere.string() + "/";
  auto view_status = ok("save_settings", {{"settings", settings}});
  EXPECT_TRUE(std::filesystem::is_directory(elsewhere));
  EXPECT_EQ(state->settings().data_dir_override, elsewhere.string() + "/");
  // The database in the new folder shows that the engine was really reopened there.
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "rag.sqlite"));

  // A local API without a password fails the configuration check; nothing is written.
  const auto before = read_file(home() / "config.json");
  // Changes only this field, so the missing password is the only reason for the refusal.
  settings["local_api_enabled"] = true;
  EXPECT_EQ(refused("save_settings", {{"settings", settings}}),
            "Config error: when LOCAL_API_ENABLED=true, RAG_PASSWORD must be set (no password "
            "means no gate)");
  EXPECT_EQ(read_file(home() / "config.json"), before);
  // The same record passes once the password comes along, so the check takes in secrets sent with
  // the save and not just stored ones.
  ok("save_settings", {{"settings", settings}, {"localApiPassword", "pw"}});

  // Setup not finished: the working settings are written back and their engine reopened.
  settings["onboarding_done"] = false;
  // An engine was working before this save, so its settings are put back both on disk and in use.
  EXPECT_EQ(refused("save_settings", {{"settings", settings}}),
            "the engine failed to initialize with the new settings, so the previous settings "
            "were restored: setup is not complete: choose the vault folder first");
  // The file says true again although the refused record said false.
  EXPECT_TRUE(config_store::read_settings(paths())->onboarding_done);
  EXPECT_EQ(ok("sessions_list"), nlohmann::ordered_json::array());

  // Without an engine that worked before, the new settings stay: there is nothing to go back to.
  state->close_engine();
  // The record is the same as above; only the closed engine changes the outcome and the message.
  EXPECT_EQ(refused("save_settings", {{"settings", settings}}),
            "settings were saved, but the engine failed to initialize: setup is not complete: "
            "choose the vault folder first");
  EXPECT_FALSE(config_store::read_settings(paths())->onboarding_done);
  EXPECT_EQ(refused("sessions_list"), std::string(desktop::kEngineNotReady));
}

TEST_F(SettingsCommandsTest, AShortcutThatCannotBeRegisteredIsRefusedAndTheOldOneKept) {
  start(ready_settings());
  auto settings = settings_json(ready_settings());
  // An empty text means that no shortcut is wanted, and it is a valid setting. The refusal below
  // calls it "(none)".
  settings["global_shortcut"] = "";
  EXPECT_EQ(ok("save_settings", {{"settings", settings}})["ready"], true);
  const auto before = read_file(home() / "config.json");

  settings["global_shortcut"] = "Ctrl+Alt+F12";
  // The fixture's app fails to register this combination. The key sent along must not be stored
  // either, so the shortcut is tried before any secret is written.
  EXPECT_EQ(refused("save_settings", {{"settings", settings}, {"llmApiKey", "sk-kept-out"}}),
            "the global shortcut Ctrl+Alt+F12 could not be registered (注册全局快捷键 "
            "Ctrl+Alt+F12 失败：bad); nothing was saved and the previous shortcut (none) is kept: "
            "choose another combination");
  EXPECT_EQ(read_file(home() / "config.json"), before);
  EXPECT_EQ(state->settings().global_shortcut, "");
  EXPECT_FALSE(stored(config_store::kLlmApiKeyTarget));
  const auto calls = app->calls();
  // Taking the last three calls needs a list of at least three.
  ASSERT_GE(calls.size(), 3u);
  // After the failure the app unregisters and registers the previous shortcut again. That one is
  // empty here, which leaves the space at the end of "register ".
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"register Ctrl+Alt+F12", "unregister", "register "}));

  // One that already failed at start does not stop other changes.
  start(config_store::read_settings(paths()).value());
  // Puts the unusable shortcut straight into the state. The record to be saved still holds the
  // same one, so the shortcut does not change and its failure must not block the new model name.
  auto current = state->settings();
  current.global_shortcut = "Ctrl+Alt+F12";
  state->replace_settings(current);
  settings["llm_model"] = "other-model";
  EXPECT_EQ(ok("save_settings", {{"settings", settings}})["ready"], true);
}

// A text that is no key combination is refused before anything is stored or registered, with
// the forms that are accepted; it is never blamed on another program holding it.
TEST_F(SettingsCommandsTest, AShortcutThatIsNoKeyCombinationIsRefusedWithWhatIsAccepted) {
  start(ready_settings());
  // The file has to exist before the loop, which compares it after each refusal.
  ASSERT_TRUE(config_store::save_settings(ready_settings(), paths()));
  auto settings = settings_json(ready_settings());
  const auto before = read_file(home() / "config.json");
  // An unknown key name, a modifier without a key, a modifier after the key, and two keys.
  for (const char* bad : {"Ctrl+Banana", "Ctrl+", "K+Ctrl", "Ctrl+A+B"}) {
    settings["global_shortcut"] = bad;
    // The number of calls so far; the same number after the refusal means nothing was registered
    // or unregistered.
    const auto calls = app->calls().size();
    const std::string why =
        refused("save_settings", {{"settings", settings}, {"llmApiKey", "sk-kept-out"}});
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with this text.
    EXPECT_EQ(why.rfind(fmt::format("the global shortcut {} is not a key combination (", bad), 0),
              0u)
        << why;
    EXPECT_NE(why.find("nothing was saved"), std::string::npos) << why;
    EXPECT_NE(why.find("for example Ctrl+Shift+Space"), std::string::npos) << why;
    // This word is part of the message for a failed registration, so its absence shows that the
    // refusal came from the earlier check.
    EXPECT_EQ(why.find("注册"), std::string::npos) << why;
    EXPECT_EQ(app->calls().size(), calls) << bad << ": nothing is registered";
    EXPECT_EQ(read_file(home() / "config.json"), before);
    EXPECT_FALSE(stored(config_store::kLlmApiKeyTarget));
  }
}

// A model the window offers but the cache lacks would leave the window without an engine;
// settings that stop a working engine are taken back.
TEST_F(SettingsCommandsTest, SettingsThatWouldLockTheWindowOutAreNotKept) {
  start_with_engine();
  auto settings = settings_json(ready_settings());
  // A first save that works gives the file to compare with and leaves an engine running.
  ok("save_settings", {{"settings", settings}});
  const auto before = read_file(home() / "config.json");

  // The dimension changes along with the model, so the two agree and the missing files are the
  // only thing wrong.
  settings["embedding_model"] = "bge-m3";
  settings["embedding_dim"] = 1024;
  const auto message =
      refused("save_settings", {{"settings", settings}, {"llmApiKey", "sk-not-stored"}});
  // The message names the exact folder and files, so the user can install the model by hand.
  EXPECT_EQ(
      message,
      "the embedding model bge-m3 is not installed, so the settings were not saved: put its "
      "files (model.onnx or onnx/model.onnx, and tokenizer.json or vocab.txt) into " +
          (std::filesystem::path(QUILLMERE_TEST_MODELS_DIR) / "models--BAAI--bge-m3").string() +
          ", or choose a model that is installed");
  EXPECT_EQ(read_file(home() / "config.json"), before);
  EXPECT_FALSE(stored(config_store::kLlmApiKeyTarget));
  // The refusal comes before the engine is touched, so the old one keeps running.
  EXPECT_EQ(ok("app_status")["ready"], true);

  // A data folder whose database cannot be opened passes every check before the engine.
  const auto broken = home() / "broken-data";
  // A directory stands where the database file belongs, so SQLite cannot open it although the data
  // folder itself is fine.
  std::filesystem::create_directories(broken / "rag.sqlite");
  // Back to the installed model, so only the data folder can make this save fail.
  settings["embedding_model"] = "bge-small-zh-v1.5";
  settings["embedding_dim"] = 512;
  settings["data_dir_override"] = broken.string();
  const auto restored = refused("save_settings", {{"settings", settings}});
  // Only the start is compared, because the cause of the failure follows it.
  EXPECT_TRUE(
      restored.starts_with("the engine failed to initialize with the new settings, so "
                           "the previous settings were restored: "))
      << restored;
  // Here the engine had already failed on the new settings, so the file, the state and the engine
  // must all have been put back.
  EXPECT_EQ(read_file(home() / "config.json"), before);
  EXPECT_EQ(state->settings().data_dir_override, "");
  auto status = ok("app_status");
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(ok("sessions_list"), nlohmann::ordered_json::array());
}

TEST_F(SettingsCommandsTest, PickersAnswerTheChosenFolderOrNull) {
  start(ready_settings());
  // The fixture's answer for the picker has three forms: a folder, no folder, or a failure. The
  // name outside ASCII must come back unchanged.
  app->picked = std::optional<std::filesystem::path>(home() / "笔记库");
  EXPECT_EQ(ok("pick_vault"), (home() / "笔记库").string());
  app->picked = std::nullopt;
  // Choosing nothing is an answer of null and not an error.
  EXPECT_EQ(ok("pick_data_dir"), nullptr);
  app->picked = fail_shown("folder selection was cancelled");
  EXPECT_EQ(refused("pick_vault"), "folder selection was cancelled");
  // The titles tell the two pickers apart, and the call that failed is recorded as well.
  EXPECT_EQ(app->calls(),
            (std::vector<std::string>{"pick Choose the Obsidian vault root",
                                      "pick Choose the data folder (indexes and database)",
                                      "pick Choose the Obsidian vault root"}));
}

TEST_F(SettingsCommandsTest, PreflightChecksTheVaultAndFindsTheModel) {
  start(ready_settings());
  // Both kinds of file count, which gives the 2 expected for the vault below.
  write_file(vault() / "a.md", "# A\n");
  write_file(vault() / "b.txt", "b\n");
  write_file(home() / "plain.md", "x");
  std::filesystem::create_directories(home() / "empty");
  struct Case {
    std::string path;
    bool exists, is_dir;
    int files;
  };
  // An empty and a missing path are answers, not errors. A plain file exists but is no folder and
  // counts no files, and the spaces around the vault's path are ignored.
  const Case cases[] = {
      {"", false, false, 0},
      {(home() / "missing").string(), false, false, 0},
      {(home() / "plain.md").string(), true, false, 0},
      {(home() / "empty").string(), true, true, 0},
      {"  " + vault().string() + "  ", true, true, 2},
  };
  for (const auto& c : cases) {
    auto reply = ok("preflight", {{"vaultPath", c.path}});
    EXPECT_EQ(reply["vault_exists"], c.exists) << c.path;
    EXPECT_EQ(reply["vault_is_dir"], c.is_dir) << c.path;
    EXPECT_EQ(reply["file_count"], c.files) << c.path;
    // The model's fields do not depend on the path, so they hold for every case, even where the
    // vault is missing.
    EXPECT_EQ(reply["model_present"], true);
    EXPECT_EQ(reply["model_source"], "随安装包分发");
    EXPECT_EQ(reply["model_dir"], QUILLMERE_TEST_MODELS_DIR);
    EXPECT_EQ(reply["secret_supported"], true);
  }
  // Without the installation's copy the model is missing from the data folder.
  state = std::make_unique<desktop::DesktopState>(
      paths(), ready_settings(), std::vector<std::filesystem::path>{}, &credentials);
  // The app is built again over the new state, which has no folder with installed models to
  // search.
  app = std::make_unique<CommandApp>(*state);
  auto reply = ok("preflight", {{"vaultPath", vault().string()}});
  EXPECT_EQ(reply["model_present"], false);
  EXPECT_EQ(reply["model_source"], "缺失");
  // Even when the model is missing, the reply names the folder inside the data folder.
  EXPECT_EQ(reply["model_dir"], (paths().data_dir / "models").string());
}

TEST_F(SettingsCommandsTest, AppInfoReadsTheSettingsFileAndNeverRepairsIt) {
  start(ready_settings());
  auto info = ok("app_info");
  EXPECT_EQ(info.size(), 12u);
  EXPECT_EQ(info["version"], "0.1.5");
  EXPECT_EQ(info["index_version"], "4");
  EXPECT_EQ(info["config_file"], (home() / "config.json").string());
  // This is the models folder of the data folder, not the installation's copy that get_settings
  // and preflight report for the same state.
  EXPECT_EQ(info["model_dir"], (paths().data_dir / "models").string());
  EXPECT_FALSE(info["exe"].get<std::string>().empty());
  // Until here there was no settings file, and the reply still named its path. A file that cannot
  // be parsed leaves both paths empty instead of failing the command.
  write_file(home() / "config.json", "{broken");
  info = ok("app_info");
  EXPECT_EQ(info["config_file"], "");
  EXPECT_EQ(info["data_dir"], "");
  // The broken text stays as it is, so whoever wrote it can still correct it.
  EXPECT_EQ(read_file(home() / "config.json"), "{broken");
}

}  // namespace
}  // namespace quillmere::testing
