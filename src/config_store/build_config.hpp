// The engine configuration from the desktop settings, the data folder in force and the stored
// credentials. The environment is not consulted.
#pragma once

#include "config/config.hpp"
#include "config_store/credentials.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings.hpp"
#include "error.hpp"

namespace quillmere::config_store {

// Starts from the defaults, lays the settings over them, reads the API key (always) and the
// local API password (only when the local API is on), and validates. An unreadable API key
// never fails the build: with a language model configured its error text goes to
// `llm_api_key_error`, otherwise it is logged and dropped. Writes nothing, creates no folder.
Result<config::Config> build_config(const UserSettings& settings, const AppPaths& paths,
                                    CredentialBackend& store = default_credential_store());

}  // namespace quillmere::config_store
