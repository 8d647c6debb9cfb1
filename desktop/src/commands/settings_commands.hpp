// The settings dialog's two commands: what the settings are, where they lead and which
// secrets are stored; and the checks that run before new settings are saved.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "commands/reply_json.hpp"
#include "config_store/credentials.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings.hpp"

namespace quillmere::desktop::commands {

inline constexpr std::string_view kSecretNote =
    "The API key is stored in the desktop keyring (Secret Service); it is never written to "
    "config.json and never returned to this UI.";

// The settings record as the page reads it, members in field order.
Json settings_json(const config_store::UserSettings& settings);

// The seven paths the settings resolve to; `model_dir` is the folder the model was chosen
// from.
Json settings_paths(const config_store::UserSettings& settings, const config_store::AppPaths& base,
                    const std::filesystem::path& model_dir);

// The reply of `get_settings`. Only whether each secret is stored leaves this function; a
// damaged API key is reported in `llm_api_key_error`, a damaged password fails the call.
std::expected<Json, std::string> settings_view(const config_store::UserSettings& settings,
                                               const config_store::AppPaths& base,
                                               const std::filesystem::path& model_dir,
                                               config_store::CredentialBackend& credentials);

// The `settings` argument of `save_settings`: an object (missing keys take the defaults) or
// an array of the 21 values in field order; the message names the fault.
std::expected<config_store::UserSettings, std::string> read_settings_argument(
    const nlohmann::json& value);

// The normalised data-folder override: empty for none or for the default data folder,
// otherwise the trimmed absolute path, whose folder is created.
std::expected<std::string, std::string> validate_data_dir(const config_store::AppPaths& base,
                                                          std::string_view override_text);

// Applies one secret argument: absent leaves the credential, blank deletes it, any other
// text is stored trimmed.
std::expected<void, std::string> apply_secret(std::string_view target,
                                              const std::optional<std::string>& value,
                                              config_store::CredentialBackend& credentials);

// `get_settings` over the state's settings, with the model folder the engine would use.
Outcome<Json> get_settings(AppHandle& app);

// `save_settings`: checks and stores the new settings and secrets, writes config.json,
// re-registers the global shortcut, and reopens the engine with its vault watcher; the reply
// is the new status. An engine that cannot be opened leaves the settings saved and fails
// with "settings were saved, but the engine failed to initialize: {}".
Outcome<Json> save_settings(AppHandle& app, config_store::UserSettings settings,
                            const std::optional<std::string>& llm_api_key,
                            const std::optional<std::string>& local_api_password);

}  // namespace quillmere::desktop::commands
