// The agent server's own settings, stored as mcp.json in the home folder and overridden
// by the QUILLMERE_MCP_* environment variables and the --read-only / --http flags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace quillmere::mcp::settings {

inline constexpr const char* kDefaultWriteDir = "_inbox_mcp";
inline constexpr uint64_t kDefaultMaxWriteBytes = 262144;
inline constexpr const char* kSettingsFileName = "mcp.json";

struct McpSettings {
  bool allow_write = false;
  std::string write_dir = kDefaultWriteDir;
  bool ingest_after_write = true;
  uint64_t max_write_bytes = kDefaultMaxWriteBytes;
  std::vector<std::string> write_allow_paths;
  uint64_t ask_timeout_secs = 120;
  uint64_t daily_token_budget = 100000;
  uint64_t weekly_token_budget = 500000;
  bool read_only = false;
  bool allow_maintenance = false;
  std::string http;  // loopback "host:port"; empty = standard streams

  // Defaults, then `folder`/mcp.json when it is acceptable, then the environment, then
  // validation. Never fails: a file that cannot be read or is ignored, and every repair,
  // adds a line to `warnings` when given.
  static McpSettings load(const std::filesystem::path& folder,
                          std::vector<std::string>* warnings = nullptr);

  // Repairs what breaks the invariants; returns the warnings it logged.
  std::vector<std::string> validate();
  static McpSettings validated(McpSettings settings);

  // Applies --read-only (only ever switches it on) and an --http value, then validates.
  Result<void> apply_cli(bool read_only_flag, const std::optional<std::string>& http_value);

  // "database is writable | write notes: off | maintenance: off" and so on; with a
  // `database_problem` the first part says the database cannot be written, and why.
  std::string summary(const std::optional<std::string>& database_problem = std::nullopt) const;
  // The summary of a server on the database file `database`: unless read-only, it says
  // whether that file can be written (database_write_problem).
  std::string summary_for(const std::filesystem::path& database) const;

  bool operator==(const McpSettings&) const = default;
};

// The settings of an mcp.json text (object or array form, strict types), or nothing when
// the text breaks any rule; such a file is ignored as a whole.
std::optional<McpSettings> parse_settings_text(std::string_view text);

// Lays the QUILLMERE_MCP_* variables over `settings`.
void apply_environment(McpSettings& settings);

// The canonical "a.b.c.d:port" / "[::1]:port" of a loopback address, or nothing.
// Why the database file at `path` could not be opened for writing or is damaged
// (engine::damaged_database_file), or nothing when it looks as if it could be used (the
// file, or the folder it would be created in, is writable).
std::optional<std::string> database_write_problem(const std::filesystem::path& path);

std::optional<std::string> normalize_loopback_addr(std::string_view text);

// Writes the whole record, pretty-printed in field order, through a temporary file that
// is renamed over `folder`/mcp.json.
Result<void> save_settings(const std::filesystem::path& folder, const McpSettings& settings);

}  // namespace quillmere::mcp::settings

namespace quillmere::mcp {
using settings::McpSettings;
}
