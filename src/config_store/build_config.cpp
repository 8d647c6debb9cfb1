/*
 * Builds the engine configuration in layers: defaults, resolved paths and settings, secrets, and
 * finally validation. The order matters because later steps read what earlier ones stored: the
 * reaction to an unreadable API key depends on the LLM URL and model, the password is fetched only
 * once the local API is known to be on, and validation must see that password.
 */
#include "config_store/build_config.hpp"

#include <spdlog/spdlog.h>

#include "log/logger.hpp"

#include "text/unicode.hpp"

namespace quillmere::config_store {
namespace {

// The function-local static creates the logger on first use, and the language guarantees that this
// happens once even with several threads.
std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::module_logger("quillmere::config_store");
  return instance;
}

// White space alone becomes nullopt, so a cleared settings field reads as "not set" in the
// optional tests of validate.
std::optional<std::string> non_blank(std::string_view s) {
  std::string_view trimmed = text::trim(s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<config::Config> build_config(const UserSettings& settings, const AppPaths& paths,
                                    CredentialBackend& store) {
  const AppPaths resolved = resolve_paths(settings, paths);
  auto config = config::Config::defaults();
  config.vault_path = std::string(text::trim(settings.vault_path));
  config.sqlite_path = resolved.sqlite_path;
  config.vector_table_path = resolved.vector_table_path;
  config.text_index_path = resolved.text_index_path;
  config.model_cache_dir = resolved.model_dir;
  config.llm_base_url = non_blank(settings.llm_base_url);
  config.llm_model = non_blank(settings.llm_model);
  config.llm_api_style = text::ascii_lowercase(text::trim(settings.llm_api_style));
  config.llm_temperature = settings.llm_temperature;
  config.llm_fast_model = non_blank(settings.llm_fast_model);
  // A blank model name or a dimension of 0 means "no choice made" and keeps the default.
  if (auto model = non_blank(settings.embedding_model)) config.embedding_model = std::move(*model);
  if (settings.embedding_dim != 0) config.embedding_dim = settings.embedding_dim;
  config.prefer_opinion = settings.prefer_opinion;
  config.time_decay_enabled = settings.time_decay_enabled;
  config.evidence_vector_strong_max = settings.evidence_vector_strong_max;
  config.evidence_vector_weak_max = settings.evidence_vector_weak_max;
  config.evidence_bm25_strong_min = settings.evidence_bm25_strong_min;
  config.evidence_bm25_weak_min = settings.evidence_bm25_weak_min;
  config.local_api_enabled = settings.local_api_enabled;
  config.app_port = settings.local_api_port;

  if (auto key = read_credential(kLlmApiKeyTarget, store)) {
    // Two levels to unwrap: no credential gives an empty optional, and a stored but empty secret
    // is treated like no key.
    if (*key && !(*key)->empty()) config.llm_api_key = std::move(**key);
  } else if (config.llm_base_url && config.llm_model) {
    config.llm_api_key_error = key.error().to_string();
  } else {
    logger()->warn("ignoring unreadable LLM credential (LLM is not configured): {}",
                   key.error().to_string());
  }

  if (config.local_api_enabled) {
    auto password = read_credential(kLocalApiPasswordTarget, store);
    // A missing or unreadable password leaves rag_password at its default, and validate then
    // decides whether that is acceptable.
    if (password && *password) config.rag_password = std::move(**password);
  }

  if (auto valid = config.validate(); !valid) return fail(valid.error());
  return config;
}

}  // namespace quillmere::config_store
