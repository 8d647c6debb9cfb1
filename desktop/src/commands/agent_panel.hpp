// The agent-server tab and the agent-activity view: the agent server's settings with its
// token use, edits merged into mcp.json, client configuration snippets, and a summary of
// the audit file and the token ledger. The desktop only reads the agent server's files,
// except mcp.json, which it rewrites whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/reply_json.hpp"
#include "error.hpp"
#include "mcp/mcp_settings.hpp"

namespace quillmere::desktop::commands {

// The executable the client snippets start, and whether it was found.
struct CliExe {
  std::string path;
  bool found = false;
};

// QUILLMERE_CLI when it names something that exists; `quillmere` beside the running
// executable; the build tree's `quillmere`; else the running executable itself, which
// serves the agent server when started with `mcp`. Never fails.
CliExe find_cli_exe();

// The tools the settings enable, in catalogue order.
std::vector<std::string> mcp_tool_list(const mcp::McpSettings& settings);

// The agent-server status of the home folder's mcp.json and token ledger.
Json read_mcp_status(const std::filesystem::path& home, std::string_view vault_path);

// The page's edits of the agent server's settings; `daily` and `weekly` are absent when
// not given.
struct McpSettingsPatch {
  bool allow_write = false;
  std::string write_dir;
  std::vector<std::string> write_allow_paths;
  bool allow_maintenance = false;
  bool read_only = false;
  bool ingest_after_write = false;
  std::uint64_t max_write_bytes = 0;
  std::optional<std::uint64_t> daily_token_budget;
  std::optional<std::uint64_t> weekly_token_budget;
  std::string http;
};

// Reads the `patch` argument; the message names the first missing key (in field order) or
// the mistyped value.
Result<McpSettingsPatch> read_mcp_settings_patch(const nlohmann::json& value);

// Merges the patch into the loaded settings, validates them, rewrites mcp.json (through a
// temporary file and a rename) and answers with the status read back.
Result<Json> save_mcp_settings(const std::filesystem::path& home, const McpSettingsPatch& patch,
                               std::string_view vault_path);

// The configuration snippet for `client` ("claude", "cursor", "opencode", "vscode", "http").
Result<std::string> mcp_client_config(const std::filesystem::path& home, std::string_view client,
                                      std::optional<bool> read_only);

// The last `limit` audit lines (40 by default, between 1 and 500), newest first, today's
// counts per hour, and the token use against the budgets. Never fails.
Json agent_activity(const std::filesystem::path& home, std::optional<std::uint64_t> limit);

}  // namespace quillmere::desktop::commands
