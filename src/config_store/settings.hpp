// The desktop settings record stored as config.json, its defaults and its JSON forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "error.hpp"

namespace quillmere::config_store {

namespace detail {
// The engine defaults that the settings share (embedding model and dimension, thresholds).
const config::Config& engine_defaults();
}  // namespace detail

// Fields in the order of the file's keys; the JSON key is the field name. Texts are kept as
// written: trimming and the meaning of blank values are applied by build_config.
struct UserSettings {
  std::string vault_path;
  std::string llm_base_url;
  std::string llm_model;
  std::string llm_api_style = "openai";
  float llm_temperature = 0.2f;
  std::string llm_fast_model;
  bool prefer_opinion = true;
  bool time_decay_enabled = true;
  bool local_api_enabled = false;
  uint16_t local_api_port = 8000;
  bool onboarding_done = false;
  bool auto_ingest = true;
  bool auto_handle_inbox = true;
  std::string global_shortcut = "Ctrl+Shift+Space";
  float evidence_vector_strong_max = detail::engine_defaults().evidence_vector_strong_max;
  float evidence_vector_weak_max = detail::engine_defaults().evidence_vector_weak_max;
  float evidence_bm25_strong_min = detail::engine_defaults().evidence_bm25_strong_min;
  float evidence_bm25_weak_min = detail::engine_defaults().evidence_bm25_weak_min;
  std::string data_dir_override;
  std::string embedding_model = detail::engine_defaults().embedding_model;
  size_t embedding_dim = detail::engine_defaults().embedding_dim;

  static UserSettings defaults() { return {}; }

  // Strict reading of the JSON text (a leading byte-order mark must already be removed): an
  // object, or an array taken by position; missing keys take their defaults, unknown keys are
  // skipped, duplicate keys, wrong types, out-of-range numbers and trailing characters fail.
  // The failure is Invalid, its message the fault with its line and column.
  static Result<UserSettings> deserialize(std::string_view json);

  // The indented JSON form: one key per line, two blanks of indent, floats in their shortest
  // f32 form. Fails (Config "could not serialize the config: ...") for a float that is not
  // finite or a text that is not valid UTF-8.
  Result<std::string> serialize() const;

  bool operator==(const UserSettings&) const = default;
};

}  // namespace quillmere::config_store
