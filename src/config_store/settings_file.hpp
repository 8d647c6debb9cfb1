// config.json in the home folder: a strict read, a read that sets a broken file aside, and an
// atomic save.
#pragma once

#include <optional>
#include <string>

#include "config_store/paths.hpp"
#include "config_store/settings.hpp"
#include "error.hpp"

namespace quillmere::config_store {

// Reads `paths.config_file`. A missing file gives the defaults; an unreadable file (or one that
// is not UTF-8) is an Io error; an unparsable one a Config error "could not parse PATH: fault
// (delete or rename this file, then run the desktop app once to complete setup)", also when a
// path in it holds a NUL or control character. Writes nothing.
Result<UserSettings> read_settings(const AppPaths& paths);

struct LoadedSettings {
  UserSettings settings;
  // Set when the file could not be read: what the user is told at start-up.
  std::optional<std::string> warning;
};

// Like read_settings, but a file that cannot be read is renamed to config.json.bad-<unix
// seconds> and the defaults are returned with a warning. Never fails.
LoadedSettings load_settings(const AppPaths& paths);

// Creates the folders of the paths resolved against `settings`, then writes config.json through
// config.json.tmp in the same folder (flushed to disk) and a replacing rename.
Result<void> save_settings(const UserSettings& settings, const AppPaths& paths);

}  // namespace quillmere::config_store
