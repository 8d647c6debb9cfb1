#include "commands/settings_commands.hpp"

#include <system_error>

#include "app_status.hpp"
#include "config_store/build_config.hpp"
#include "config_store/settings_file.hpp"
#include "engine_init.hpp"
#include "log/logger.hpp"

#include "text/unicode.hpp"

namespace quillmere::desktop::commands {
namespace fs = std::filesystem;
using config_store::UserSettings;

namespace {

std::string without_trailing_separators(std::string text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace

Json settings_json(const UserSettings& settings) {
  // The settings' own JSON form keeps the field order and writes floats in their shortest
  // f32 form.
  auto text = settings.serialize();
  if (text) return Json::parse(*text);
  // A value the file form refuses (a float that is not finite) still reaches the page.
  Json out;
  out["vault_path"] = settings.vault_path;
  out["llm_base_url"] = settings.llm_base_url;
  out["llm_model"] = settings.llm_model;
  out["llm_api_style"] = settings.llm_api_style;
  out["llm_temperature"] = settings.llm_temperature;
  out["llm_fast_model"] = settings.llm_fast_model;
  out["prefer_opinion"] = settings.prefer_opinion;
  out["time_decay_enabled"] = settings.time_decay_enabled;
  out["local_api_enabled"] = settings.local_api_enabled;
  out["local_api_port"] = settings.local_api_port;
  out["onboarding_done"] = settings.onboarding_done;
  out["auto_ingest"] = settings.auto_ingest;
  out["auto_handle_inbox"] = settings.auto_handle_inbox;
  out["global_shortcut"] = settings.global_shortcut;
  out["evidence_vector_strong_max"] = settings.evidence_vector_strong_max;
  out["evidence_vector_weak_max"] = settings.evidence_vector_weak_max;
  out["evidence_bm25_strong_min"] = settings.evidence_bm25_strong_min;
  out["evidence_bm25_weak_min"] = settings.evidence_bm25_weak_min;
  out["data_dir_override"] = settings.data_dir_override;
  out["embedding_model"] = settings.embedding_model;
  out["embedding_dim"] = settings.embedding_dim;
  return out;
}

Json settings_paths(const UserSettings& settings, const config_store::AppPaths& base,
                    const fs::path& model_dir) {
  auto resolved = config_store::resolve_paths(settings, base);
  Json out;
  out["config_file"] = display(resolved.config_file);
  out["data_dir"] = display(resolved.data_dir);
  out["default_data_dir"] = display(base.data_dir);
  out["sqlite_path"] = display(resolved.sqlite_path);
  out["vector_table_path"] = display(resolved.vector_table_path);
  out["text_index_path"] = display(resolved.text_index_path);
  out["model_dir"] = display(model_dir);
  return out;
}

std::expected<Json, std::string> settings_view(const UserSettings& settings,
                                               const config_store::AppPaths& base,
                                               const fs::path& model_dir,
                                               config_store::CredentialBackend& credentials) {
  auto key = config_store::read_credential(config_store::kLlmApiKeyTarget, credentials);
  auto password = config_store::read_credential(config_store::kLocalApiPasswordTarget, credentials);
  if (!password) return std::unexpected(password.error().to_string());
  Json out;
  out["settings"] = settings_json(settings);
  out["paths"] = settings_paths(settings, base, model_dir);
  out["llm_api_key_set"] = key && key->has_value();
  out["llm_api_key_error"] = key ? Json(nullptr) : Json(key.error().to_string());
  // A session without a credential store reads as "no key": say why a key cannot be kept.
  if (key && !key->has_value())
    if (auto why = credentials.unavailable())
      out["llm_api_key_error"] =
          Error::config("the credential store is unavailable: " + *why +
                        "; start a keyring service that offers the Secret Service (such as "
                        "GNOME Keyring) to store the API key")
              .to_string();
  out["local_api_password_set"] = password->has_value();
  out["secret_supported"] = true;
  out["note"] = kSecretNote;
  return out;
}

std::expected<UserSettings, std::string> read_settings_argument(const nlohmann::json& value) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected(std::string("invalid type: expected the settings record (an object)"));
  auto settings = UserSettings::deserialize(value.dump());
  if (!settings) return std::unexpected(settings.error().message());
  return *settings;
}

std::expected<std::string, std::string> validate_data_dir(const config_store::AppPaths& base,
                                                          std::string_view override_text) {
  std::string trimmed(text::trim(override_text));
  if (trimmed.empty()) return std::string();
  if (trimmed.front() != '/')
    return std::unexpected("the data folder must be an absolute path: " + trimmed);
  if (without_trailing_separators(trimmed) == without_trailing_separators(base.data_dir.string()))
    return std::string();
  std::error_code ec;
  fs::create_directories(fs::path(trimmed), ec);
  if (ec)
    return std::unexpected("could not create the data folder " + trimmed + ": " + ec.message());
  return trimmed;
}

std::expected<void, std::string> apply_secret(std::string_view target,
                                              const std::optional<std::string>& value,
                                              config_store::CredentialBackend& credentials) {
  if (!value) return {};
  auto written = config_store::write_credential(target, text::trim(*value), credentials);
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

Outcome<Json> get_settings(AppHandle& app) {
  const auto settings = app.state().settings();
  const auto model_dir = resolve_model_dir(app.state(), settings).first;
  return settings_view(settings, app.state().paths, model_dir, app.state().credentials);
}

Outcome<Json> save_settings(AppHandle& app, UserSettings settings,
                            const std::optional<std::string>& llm_api_key,
                            const std::optional<std::string>& local_api_password) {
  DesktopState& state = app.state();
  auto data_dir = validate_data_dir(state.paths, settings.data_dir_override);
  if (!data_dir) return std::unexpected(data_dir.error());
  settings.data_dir_override = std::move(*data_dir);

  auto& credentials = state.credentials;
  if (auto stored = apply_secret(config_store::kLlmApiKeyTarget, llm_api_key, credentials); !stored)
    return std::unexpected(stored.error());
  if (auto stored =
          apply_secret(config_store::kLocalApiPasswordTarget, local_api_password, credentials);
      !stored)
    return std::unexpected(stored.error());
  if (auto checked = config_store::build_config(settings, state.paths, credentials); !checked)
    return std::unexpected(checked.error().to_string());
  if (auto saved = config_store::save_settings(settings, state.paths); !saved)
    return std::unexpected(saved.error().to_string());
  state.replace_settings(settings);

  app.unregister_global_shortcuts();
  auto shortcut = app.register_global_shortcut(settings.global_shortcut);
  static const auto logger = log::module_logger("quillmere_desktop_lib::commands");
  if (!shortcut)
    logger->warn("{}", shortcut.error());
  else if (!*shortcut)
    logger->info("全局快捷键已关闭");

  // The status tells why the engine is missing until a later save or restart opens one.
  if (auto reopened = reopen_engine(app, settings); !reopened)
    return std::unexpected("settings were saved, but the engine failed to initialize: " +
                           reopened.error());
  return Json(to_json(status_snapshot(state)));
}

}  // namespace quillmere::desktop::commands
