#include "commands/settings_commands.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app_status.hpp"
#include "config/config.hpp"
#include "config_store/build_config.hpp"
#include "config_store/settings_file.hpp"
#include "engine_init.hpp"
#include "files/path_text.hpp"
#include "log/logger.hpp"
#include "providers/embedding/model_cache.hpp"
#include "providers/embedding/supported_models.hpp"
#include "text/unicode.hpp"
#include "tray.hpp"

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

namespace {

// What a setting the user leaves alone is, and how many sources a question gets when none is
// asked for: the page starts from these instead of keeping its own copies.
Json settings_defaults() {
  Json out = settings_json(UserSettings::defaults());
  out["final_k"] = config::Config{}.final_k;
  return out;
}

Json embedding_model_list() {
  Json out = Json::array();
  for (const auto& model : providers::embedding::kSupportedModels)
    out.push_back({{"name", model.name}, {"dim", model.dim}});
  return out;
}

}  // namespace

Json settings_paths(const UserSettings& settings, const config_store::AppPaths& base,
                    const fs::path& model_dir) {
  auto resolved = config_store::resolve_paths(settings, base);
  Json out;
  out["config_file"] = display_path(resolved.config_file);
  out["data_dir"] = display_path(resolved.data_dir);
  out["default_data_dir"] = display_path(base.data_dir);
  out["sqlite_path"] = display_path(resolved.sqlite_path);
  out["vector_table_path"] = display_path(resolved.vector_table_path);
  out["text_index_path"] = display_path(resolved.text_index_path);
  out["model_dir"] = display_path(model_dir);
  return out;
}

Result<Json> settings_view(const UserSettings& settings, const config_store::AppPaths& base,
                           const fs::path& model_dir,
                           config_store::CredentialBackend& credentials) {
  auto key = config_store::read_credential(config_store::kLlmApiKeyTarget, credentials);
  auto password = config_store::read_credential(config_store::kLocalApiPasswordTarget, credentials);
  if (!password) return fail(password.error());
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
  out["defaults"] = settings_defaults();
  out["embedding_models"] = embedding_model_list();
  return out;
}

Result<UserSettings> read_settings_argument(const nlohmann::json& value) {
  if (!value.is_object() && !value.is_array())
    return fail_shown("invalid type: expected the settings record (an object)");
  auto settings = UserSettings::deserialize(value.dump());
  if (!settings) return fail_shown(settings.error().message());
  if (auto fault = files::path_text_fault("`vault_path`", settings->vault_path))
    return fail_shown(*fault);
  if (auto fault = files::path_text_fault("`data_dir_override`", settings->data_dir_override))
    return fail_shown(*fault);
  return *settings;
}

Result<std::string> validate_data_dir(const config_store::AppPaths& base,
                                      std::string_view override_text) {
  std::string trimmed(text::trim(override_text));
  if (trimmed.empty()) return std::string();
  if (trimmed.front() != '/')
    return fail_shown("the data folder must be an absolute path: " + trimmed);
  if (without_trailing_separators(trimmed) == without_trailing_separators(base.data_dir.string()))
    return std::string();
  std::error_code ec;
  fs::create_directories(fs::path(trimmed), ec);
  if (ec) return fail_shown("could not create the data folder " + trimmed + ": " + ec.message());
  return trimmed;
}

Result<void> apply_secret(std::string_view target, const std::optional<std::string>& value,
                          config_store::CredentialBackend& credentials) {
  if (!value) return {};
  auto written = config_store::write_credential(target, text::trim(*value), credentials);
  if (written) return {};
  // The window's own language (the page lays English over it): what is missing and what to do.
  if (auto why = credentials.unavailable(); why && target == config_store::kLlmApiKeyTarget)
    return fail_shown(fmt::format(
        "无法保存 API Key：本机没有正在运行的 Secret Service（系统密钥环）。请启动 GNOME Keyring "
        "或 KeePassXC 的 Secret Service 集成后再保存，或先把 API Key 留空。详情：{}",
        *why));
  return fail(written.error());
}

Result<Json> get_settings(AppHandle& app) {
  const auto settings = app.state().settings();
  const auto model_dir = resolve_model_dir(app.state(), settings).first;
  return settings_view(settings, app.state().paths, model_dir, app.state().credentials);
}

namespace {

// Refuses settings whose embedding model is not in the model cache the engine would open it
// from: saving them would leave the window without an engine.
Result<void> check_model_installed(const DesktopState& state, const config::Config& config) {
  const auto [dir, source] = pick_model_dir(config.model_cache_dir, state.install_model_dirs);
  if (providers::embedding::model_cache_present(dir, config.embedding_model)) return {};
  return fail_shown(fmt::format(
      "the embedding model {} is not installed, so the settings were not saved: put its files "
      "(model.onnx or onnx/model.onnx, and tokenizer.json or vocab.txt) into {}, or choose a "
      "model that is installed",
      config.embedding_model,
      display_path(dir / providers::embedding::hub_cache_entry_name(config.embedding_model))));
}

// Refuses a shortcut that is no key combination, naming what one is: registering it could
// only fail, and the failure would blame another program.
Result<void> check_shortcut_text(const std::string& shortcut) {
  if (text::is_blank(shortcut)) return {};
  auto parsed = parse_shortcut(shortcut);
  if (parsed) return {};
  return fail_shown(fmt::format(
      "the global shortcut {} is not a key combination ({}), so nothing was saved: write "
      "modifiers (Ctrl, Alt, Shift, Super) joined by + to one key: a letter, a digit, F1 to F24, "
      "Space, Enter, Tab, Esc, Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, "
      "Down, Left, Right, Plus, Minus, Comma or Period; for example Ctrl+Shift+Space; or leave "
      "it empty for no shortcut",
      text::trim(shortcut), parsed.error().to_string()));
}

// Registers the new global shortcut. A shortcut that changed and cannot be registered fails
// the save with the previous one registered again; an unchanged one that still cannot be
// registered is only logged, as at start.
Result<void> switch_global_shortcut(AppHandle& app, const std::string& previous,
                                    const std::string& wanted) {
  static const auto logger = log::module_logger("quillmere_desktop_lib::commands");
  app.unregister_global_shortcuts();
  auto shortcut = app.register_global_shortcut(wanted);
  if (shortcut) {
    if (!*shortcut) logger->info("全局快捷键已关闭");
    return {};
  }
  logger->warn("{}", shortcut.error().to_string());
  if (text::trim(previous) == text::trim(wanted)) return {};
  app.unregister_global_shortcuts();
  if (auto restored = app.register_global_shortcut(previous); !restored)
    logger->warn("{}", restored.error().to_string());
  return fail_shown(fmt::format(
      "the global shortcut {} could not be registered ({}); nothing was saved and the previous "
      "shortcut {} is kept: choose another combination",
      wanted, shortcut.error().to_string(),
      text::is_blank(previous) ? std::string("(none)") : previous));
}

}  // namespace

Result<Json> save_settings(AppHandle& app, UserSettings settings,
                           const std::optional<std::string>& llm_api_key,
                           const std::optional<std::string>& local_api_password) {
  DesktopState& state = app.state();
  if (auto shortcut = check_shortcut_text(settings.global_shortcut); !shortcut)
    return fail(shortcut.error());
  auto data_dir = validate_data_dir(state.paths, settings.data_dir_override);
  if (!data_dir) return fail(data_dir.error());
  settings.data_dir_override = std::move(*data_dir);

  auto& credentials = state.credentials;
  // The model is checked before any secret is stored, so a refusal changes nothing.
  if (auto planned = config_store::build_config(settings, state.paths, credentials))
    if (auto installed = check_model_installed(state, *planned); !installed)
      return fail(installed.error());

  const UserSettings previous = state.settings();
  if (auto switched =
          switch_global_shortcut(app, previous.global_shortcut, settings.global_shortcut);
      !switched)
    return fail(switched.error());
  auto refuse = [&](Error why) -> Result<Json> {
    static_cast<void>(
        switch_global_shortcut(app, settings.global_shortcut, previous.global_shortcut));
    return fail(std::move(why));
  };
  if (auto stored = apply_secret(config_store::kLlmApiKeyTarget, llm_api_key, credentials); !stored)
    return refuse(stored.error());
  if (auto stored =
          apply_secret(config_store::kLocalApiPasswordTarget, local_api_password, credentials);
      !stored)
    return refuse(stored.error());
  auto checked = config_store::build_config(settings, state.paths, credentials);
  if (!checked) return refuse(checked.error());
  if (auto installed = check_model_installed(state, *checked); !installed)
    return refuse(installed.error());
  // Settings under which an engine was open are the ones to go back to.
  const bool previous_worked = state.current_engine() != nullptr;
  if (auto saved = config_store::save_settings(settings, state.paths); !saved)
    return refuse(saved.error());
  state.replace_settings(settings);

  // The status tells why the engine is missing until a later save or restart opens one.
  auto reopened = reopen_engine(app, settings);
  if (reopened) return Json(to_json(status_snapshot(state)));
  if (!previous_worked)
    return fail(
        reopened.error().prefixed("settings were saved, but the engine failed to initialize: "));

  // New settings that stop a working engine would lock the window out: go back.
  static_cast<void>(
      switch_global_shortcut(app, settings.global_shortcut, previous.global_shortcut));
  if (auto restored = config_store::save_settings(previous, state.paths); !restored)
    return fail(
        reopened.error().prefixed("settings were saved, but the engine failed to initialize: "));
  state.replace_settings(previous);
  const std::string why =
      "the engine failed to initialize with the new settings, so the previous "
      "settings were restored: " +
      reopened.error().to_string();
  if (auto back = reopen_engine(app, previous); !back)
    return fail(back.error().prefixed(why + "; the engine did not open with them either: "));
  return fail_shown(why);
}

}  // namespace quillmere::desktop::commands
