// The updater: the release manifest at the build's address names, per platform, a package
// and its minisign signature. A newer release's package is downloaded with progress,
// verified against the build's public key, written into a private temporary folder and only
// then started, by argument vector.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/reply_json.hpp"
#include "engine/reindex_report.hpp"
#include "error.hpp"

namespace quillmere::desktop::commands {

// What a check or an install answers in a build made without the release manifest's address
// or the key that verifies packages.
inline constexpr std::string_view kNoUpdatesInThisBuild =
    "this build cannot update itself (it was made without the key that verifies update "
    "packages); to get a newer version, install the release package by hand";

struct UpdaterSettings {
  std::string endpoint;    // the release manifest's address
  std::string public_key;  // minisign public key (base64 line or key file text)
  std::string platform = "linux-x86_64";
  // Starts the verified package; the default spawns it without a shell and does not wait.
  std::function<Result<void>(const std::filesystem::path& package)> start_installer;
};

// The settings in use: the build's, unless a test host installed others.
UpdaterSettings updater_settings();
void use_updater_settings(UpdaterSettings settings);

// {"current", "available", "version", "notes", "date", "endpoint"}.
Result<Json> update_check();

// "already up to date", or "downloaded {version}; the installer will restart the app
// automatically" once the verified package has been started. Progress goes to `progress`.
Result<std::string> update_install(const engine::ProgressCallback& progress);

// "2025-06-01 9:30:00.0 +00:00:00" for "2025-06-01T09:30:00Z"; nothing for a text that is not
// an RFC 3339 time.
std::optional<std::string> release_date_text(std::string_view rfc3339);

// -1, 0 or 1 comparing two semantic versions ("1.2.3", "v1.2.3-beta.1+build"); nothing when
// either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace quillmere::desktop::commands
