// The desktop's diagnostics: the log file logs/app.log in the home folder (one predecessor
// kept), a process-wide subscriber writing every event to it and to standard output, and the
// crash hook (crash_hook.hpp) that appends "[PANIC] " records to the same file and to standard
// error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/env.hpp"

namespace quillmere::desktop {

inline constexpr std::uint64_t kLogRotateBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kDefaultLogFilter =
    "warn,quillmere=info,quillmere_desktop_lib=info";
// The environment variable that replaces the default filter when every directive parses.
inline constexpr const char* kLogFilterVariable = "QUILLMERE_LOG";

// One directive of a log filter: events whose target begins with `target` (every target when
// empty) pass at `level` (spdlog's numbering) and above.
struct LogDirective {
  std::string target;
  int level = 0;
};

// Parses "warn,quillmere=info"; nothing when a directive does not parse.
std::optional<std::vector<LogDirective>> parse_log_filter(std::string_view text);
// The level that applies to `target`: the longest matching target directive, else the bare
// one, else warn.
int filter_level(const std::vector<LogDirective>& directives, std::string_view target);

// Sets up the log file, the subscriber and the crash hook; returns the log file's path, or
// nothing when only standard output is available.
std::optional<std::filesystem::path> init_logging(
    const config::EnvLookup& env = config::process_env());

// Moves `log_file` to its ".1" predecessor when it is larger than kLogRotateBytes.
void rotate_log(const std::filesystem::path& log_file);

// The crash line "[PANIC] message at file:line" with the home folder in `file` shortened.
std::string panic_line(std::string_view message, std::string_view file, int line,
                       const config::EnvLookup& env = config::process_env());

// Records an unrecoverable error (an escaped exception) the way the crash hook does: appended
// to the log file when there is one, and written to standard error.
void record_crash(std::string_view message, std::string_view file, int line);

}  // namespace quillmere::desktop
