/*
 * Moves the settings between config.json and memory. Both ways of loading go through
 * read_settings, which checks encoding, JSON and path texts in that order and stops at the first
 * fault; load_settings adds recovery by setting the file aside and handing out defaults. Saving
 * prepares the folders and the JSON text before it touches config.json, so a failure in either
 * leaves the old file as it was.
 */
#include "config_store/settings_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "files/files.hpp"
#include "files/path_text.hpp"
#include "text/utf8.hpp"

namespace quillmere::config_store {
namespace {

namespace fs = std::filesystem;

// The file's bytes, nothing when it (or its folder) does not exist, or the Io error.
Result<std::optional<std::string>> read_whole(const fs::path& path) {
  // Absence is split from failure here so that a first start, with no file yet, is not an error.
  auto contents = files::read_whole_file(path);
  if (contents) return std::move(*contents);
  if (contents.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  return fail(Error::io(path, contents.error()));
}

// replace_extension swaps the last extension, so config.json with "json.tmp" becomes
// config.json.tmp in the same folder.
fs::path with_extension(fs::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

}  // namespace

Result<UserSettings> read_settings(const AppPaths& paths) {
  auto contents = read_whole(paths.config_file);
  if (!contents) return fail(contents.error());
  // An empty file is not a missing one: it goes on to the parser and fails.
  if (!*contents) return UserSettings::defaults();
  std::string_view text = **contents;
  if (!text::utf8::is_valid(text))
    return fail(
        Error::io(paths.config_file, std::make_error_code(std::errc::illegal_byte_sequence)));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto settings = UserSettings::deserialize(text);
  std::optional<std::string> fault;
  if (!settings) {
    fault = settings.error().message();
  } else {
    fault = files::path_text_fault("`vault_path`", settings->vault_path);
    if (!fault) fault = files::path_text_fault("`data_dir_override`", settings->data_dir_override);
  }
  if (fault)
    return fail(Error::config(fmt::format(
        "could not parse {}: {} (delete or rename this file, then run the desktop app once to "
        "complete setup)",
        display_path(paths.config_file), *fault)));
  return settings;
}

LoadedSettings load_settings(const AppPaths& paths) {
  auto settings = read_settings(paths);
  if (settings) return {std::move(*settings), std::nullopt};

  const int64_t seconds = calendar::now_ms() / 1000;
  // Moving the file away keeps its content from being overwritten by the next save. The clamp to 0
  // keeps a clock set before 1970 from putting a minus sign in the name.
  fs::path backup =
      with_extension(paths.config_file, fmt::format("json.bad-{}", std::max<int64_t>(seconds, 0)));
  std::string note;
  std::error_code ec;
  fs::rename(paths.config_file, backup, ec);
  // If the rename fails, the warning leaves out the backup sentence and the defaults are still
  // returned.
  if (!ec) note = fmt::format("It was backed up as {}. ", display_path(backup));
  return {UserSettings::defaults(),
          fmt::format("Could not read the config file ({}). {}Starting with defaults; please run "
                      "the setup again.",
                      settings.error().to_string(), note)};
}

Result<void> save_settings(const UserSettings& settings, const AppPaths& paths) {
  auto resolved = resolve_paths(settings, paths);
  if (auto made = resolved.ensure_dirs(); !made) return made;
  auto json = settings.serialize();
  if (!json) return fail(json.error());

  // In the same folder, so the rename stays within one file system, where it can replace the file
  // in one step.
  fs::path temporary = with_extension(paths.config_file, "json.tmp");
  auto replaced = files::replace_file(paths.config_file, temporary, *json);
  if (!replaced) return fail(Error::io(replaced.error().path, replaced.error().error));
  return {};
}

}  // namespace quillmere::config_store
