// The settings dialog's two commands: what the settings are, where they lead and which
// secrets are stored; and the checks that run before new settings are saved.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "commands/reply_json.hpp"
#include "config_store/credentials.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings.hpp"
#include "error.hpp"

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
Result<Json> settings_view(const config_store::UserSettings& settings,
                           const config_store::AppPaths& base,
                           const std::filesystem::path& model_dir,
                           config_store::CredentialBackend& credentials);

// The `settings` argument of `save_settings`: an object (missing keys take the defaults) or
// an array of the 21 values in field order; the message names the fault.
Result<config_store::UserSettings> read_settings_argument(const nlohmann::json& value);

// The normalised data-folder override: empty for none or for the default data folder,
// otherwise the trimmed absolute path, whose folder is created.
Result<std::string> validate_data_dir(const config_store::AppPaths& base,
                                      std::string_view override_text);

// Applies one secret argument: absent leaves the credential, blank deletes it, any other
// text is stored trimmed.
Result<void> apply_secret(std::string_view target, const std::optional<std::string>& value,
                          config_store::CredentialBackend& credentials);

// `get_settings` over the state's settings, with the model folder the engine would use.
Result<Json> get_settings(AppHandle& app);

// `save_settings`: checks and stores the new settings and secrets, re-registers the global
// shortcut, writes config.json and reopens the engine with its vault watcher; the reply is the
// new status. Refused before anything changes: an embedding model that is not in the model
// cache (the message names the folder to put it in), and a changed shortcut that cannot be
// registered (the previous one stays). When the new settings stop an engine that was open,
// the previous settings are written back and their engine reopened, and the call fails with
// "the engine failed to initialize with the new settings, so the previous settings were
// restored: {}"; without a previous engine the settings stay saved and it fails with
// "settings were saved, but the engine failed to initialize: {}".
Result<Json> save_settings(AppHandle& app, config_store::UserSettings settings,
                           const std::optional<std::string>& llm_api_key,
                           const std::optional<std::string>& local_api_password);

}  // namespace quillmere::desktop::commands
