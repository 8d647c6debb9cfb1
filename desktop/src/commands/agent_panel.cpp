/*
 * Backs the agent-server tab and the agent-activity view with code that works on files in one home
 * folder. An edit arrives as JSON, `read_mcp_settings_patch` checks it into a patch, and
 * `save_mcp_settings` lays that over the settings on disk, writes them and answers through
 * `read_mcp_status`. Nothing is cached between calls: the status, the client snippet and the
 * activity summary load the settings afresh. Status and activity both take their token totals from
 * a ledger built by `usage_ledger`, so they count against the same budgets.
 */
#include "commands/agent_panel.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "commands/app_info.hpp"
#include "config/env.hpp"
#include "files/files.hpp"
#include "files/path_text.hpp"
#include "mcp/usage_ledger.hpp"
#include "text/json_read.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::desktop::commands {
namespace fs = std::filesystem;
using mcp::McpSettings;

namespace {

constexpr const char* kAuditFileName = "mcp-audit.jsonl";
constexpr const char* kUsageFileName = "mcp-usage.jsonl";
constexpr const char* kServerName = "quillmere";
constexpr const char* kHttpEndpoint = "http://127.0.0.1:3939/mcp";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The ledger carries the budgets of the settings passed in, so one built before a save keeps the
// old limits.
mcp::UsageLedger usage_ledger(const fs::path& home, const McpSettings& settings) {
  return {home / kUsageFileName, settings.daily_token_budget, settings.weekly_token_budget};
}

// Scalars are named with their value and containers by kind alone, which keeps a large array or
// object out of the message: true gives "boolean `true`", 1.5 gives "floating point `1.5`", a list
// just "sequence". Signed and unsigned integers both end in the default case.
std::string json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    default:
      return "integer `" + value.dump() + "`";
  }
}

// With the value 3 where a switch belongs, the text is "invalid type: integer `3`, expected a
// boolean".
std::unexpected<Error> wrong_type(const nlohmann::json& value, std::string_view expected) {
  return fail_shown("invalid type: " + json_type_name(value) + ", expected " +
                    std::string(expected));
}

}  // namespace

// Checks run in a fixed order and the first failure ends the read, so the caller gets one message
// and no half-filled patch. `write_allow_paths` and the two token budgets are not in the required
// list; when they are left out the patch keeps its defaults for them.
Result<McpSettingsPatch> read_mcp_settings_patch(const nlohmann::json& value) {
  if (!value.is_object()) return wrong_type(value, "struct McpSettingsPatch");
  // Required keys are reported in declaration order, before any type is looked at.
  for (const char* key : {"allow_write", "write_dir", "allow_maintenance", "read_only",
                          "ingest_after_write", "max_write_bytes", "http"})
    if (!value.contains(key)) return fail_shown(std::string("missing field `") + key + "`");
  McpSettingsPatch patch;
  // `value.at` throws on an absent key, so this reader and `text` below may be used just for keys
  // that the loop above has found present.
  auto boolean = [&](const char* key, bool& out) -> Result<void> {
    const auto& v = value.at(key);
    if (!v.is_boolean()) return wrong_type(v, "a boolean");
    out = v.get<bool>();
    return {};
  };
  auto text = [&](const char* key, std::string& out) -> Result<void> {
    const auto& v = value.at(key);
    if (!v.is_string()) return wrong_type(v, "a string");
    out = v.get<std::string>();
    return {};
  };
  // An absent key leaves `out` empty and still succeeds. A null is treated the same way when
  // `nullable` is set; otherwise it goes on to the integer check like any other value.
  auto count = [&](const char* key, std::optional<uint64_t>& out, bool nullable) -> Result<void> {
    auto it = value.find(key);
    if (it == value.end() || (nullable && it->is_null())) return {};
    auto number = text::non_negative_integer(*it);
    if (!number) return wrong_type(*it, "u64");
    out = *number;
    return {};
  };
  // `count` fills an optional while the patch field is a plain number, hence this stop on the way.
  std::optional<uint64_t> max_write_bytes;
  Result<void> step;
  if (!(step = boolean("allow_write", patch.allow_write))) return fail(step.error());
  if (!(step = text("write_dir", patch.write_dir))) return fail(step.error());
  // The text is checked as it was sent, before `apply_patch` trims it, so the message refers to
  // what the page really passed.
  if (auto fault = files::path_text_fault("`write_dir`", patch.write_dir))
    return fail_shown(*fault);
  if (auto paths = value.find("write_allow_paths"); paths != value.end()) {
    if (!paths->is_array()) return wrong_type(*paths, "a sequence");
    for (const auto& entry : *paths) {
      if (!entry.is_string()) return wrong_type(entry, "a string");
      patch.write_allow_paths.push_back(entry.get<std::string>());
      // Entries are checked one at a time right after being stored; a fault in the third refuses
      // the whole patch, including the two good ones.
      if (auto fault =
              files::path_text_fault("`write_allow_paths`", patch.write_allow_paths.back()))
        return fail_shown(*fault);
    }
  }
  if (!(step = boolean("allow_maintenance", patch.allow_maintenance))) return fail(step.error());
  if (!(step = boolean("read_only", patch.read_only))) return fail(step.error());
  if (!(step = boolean("ingest_after_write", patch.ingest_after_write))) return fail(step.error());
  if (!(step = count("max_write_bytes", max_write_bytes, false))) return fail(step.error());
  // The key was required and `count` succeeded, so a number is present here. A 0 is accepted and
  // later means "keep the stored limit" in `apply_patch`.
  patch.max_write_bytes = max_write_bytes.value_or(0);
  // A null or missing budget stays empty, which `apply_patch` reads as "leave the stored budget
  // alone".
  if (!(step = count("daily_token_budget", patch.daily_token_budget, true)))
    return fail(step.error());
  if (!(step = count("weekly_token_budget", patch.weekly_token_budget, true)))
    return fail(step.error());
  if (!(step = text("http", patch.http))) return fail(step.error());
  return patch;
}

namespace {

// Overlays the patch on settings already loaded from disk; whatever is not assigned here keeps its
// loaded value. The switches and the two trimmed texts are overwritten unconditionally, so the
// patch must carry the full state of the form and not just the changed fields.
void apply_patch(McpSettings& settings, const McpSettingsPatch& patch) {
  settings.allow_write = patch.allow_write;
  settings.allow_maintenance = patch.allow_maintenance;
  settings.read_only = patch.read_only;
  settings.ingest_after_write = patch.ingest_after_write;
  settings.write_dir = std::string(text::trim(patch.write_dir));
  settings.http = std::string(text::trim(patch.http));
  // The list is replaced, not extended, so a patch without `write_allow_paths` empties it. Entries
  // that are blank after trimming are dropped: " notes " and "  " leave the single entry "notes".
  settings.write_allow_paths.clear();
  for (const auto& entry : patch.write_allow_paths) {
    auto trimmed = text::trim(entry);
    if (!trimmed.empty()) settings.write_allow_paths.emplace_back(trimmed);
  }
  // Zero cannot be stored through this field, as it stands for no change. The budgets are
  // optionals instead, so a budget of 0 does get stored and differs from one not given.
  if (patch.max_write_bytes > 0) settings.max_write_bytes = patch.max_write_bytes;
  if (patch.daily_token_budget) settings.daily_token_budget = *patch.daily_token_budget;
  if (patch.weekly_token_budget) settings.weekly_token_budget = *patch.weekly_token_budget;
}

// The whole file as text when it is valid UTF-8; empty otherwise.
std::string read_utf8_or_empty(const fs::path& path) {
  auto bytes = files::read_whole_file(path);
  // Validity is judged for the file as a whole: one bad byte yields empty text, the same result as
  // a file that cannot be read.
  if (!bytes || !text::utf8::is_valid(*bytes)) return {};
  return std::move(*bytes);
}

// Turns one parsed audit line into a row with the same five keys whatever the line holds. A member
// that is absent or mistyped falls back to a default, so even a bare number or a list gives a row,
// with the tool shown as "?".
Json audit_call(const nlohmann::json& line) {
  Json call;
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!line.is_object()) return std::nullopt;
    auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  call["at"] = text_member("at").value_or("");
  call["tool"] = text_member("tool").value_or("?");
  // A line counts as successful unless it holds a boolean `ok` of false, so lines without the
  // member do not raise the error count.
  bool ok = true;
  uint64_t elapsed = 0;
  if (line.is_object()) {
    if (auto it = line.find("ok"); it != line.end() && it->is_boolean()) ok = it->get<bool>();
    if (auto it = line.find("elapsed_ms"); it != line.end())
      elapsed = text::non_negative_integer(*it).value_or(0);
  }
  call["ok"] = ok;
  call["elapsed_ms"] = elapsed;
  call["detail"] = text_member("detail").value_or("");
  return call;
}

}  // namespace

// Tries the candidates from the most explicit to the last resort and returns at the first hit.
// `found` is false in one case, when the running executable cannot be named; `mcp_client_config`
// refuses on that flag.
CliExe find_cli_exe() {
  if (auto named = config::env_raw("QUILLMERE_CLI")) {
    std::error_code ec;
    // A variable naming something that does not exist is passed over, and the search goes on
    // beside the running executable.
    if (fs::exists(fs::path(*named), ec)) return {*named, true};
  }
  const fs::path exe = current_executable();
  if (exe.empty()) return {kServerName, false};
  for (const char* name : {"quillmere"}) {
    // For a desktop running as /opt/app/desktop this looks for /opt/app/quillmere.
    const fs::path beside = exe.parent_path() / name;
    if (is_file(beside)) return {display_path(beside), true};
  }
  return {display_path(exe), true};
}

// `read_only` outranks both permissions: with it set the five reading tools are the whole list,
// whatever else is allowed. Without it `ingest_now` is added, then four maintenance tools and
// three writing tools by their own switches, up to 13 in all.
std::vector<std::string> mcp_tool_list(const McpSettings& settings) {
  std::vector<std::string> tools{"search_kb", "ask_kb", "read_doc", "list_scope", "index_status"};
  if (settings.read_only) return tools;
  tools.emplace_back("ingest_now");
  if (settings.allow_maintenance)
    tools.insert(tools.end(), {"reindex", "archive_doc", "restore_doc", "forget_doc"});
  if (settings.allow_write) tools.insert(tools.end(), {"remember", "append_note", "append_to_doc"});
  return tools;
}

// Settings come from disk on this call, so the answer shows what is stored rather than what a page
// last sent. `vault_path` is just echoed into the reply.
Json read_mcp_status(const fs::path& home, std::string_view vault_path) {
  const McpSettings settings = McpSettings::load(home);
  const CliExe cli = find_cli_exe();
  const auto usage = mcp::usage_totals(usage_ledger(home, settings));
  Json out;
  out["config_file"] = display_path(home / mcp::settings::kSettingsFileName);
  out["cli_exe"] = cli.path;
  out["cli_found"] = cli.found;
  out["allow_write"] = settings.allow_write;
  out["write_dir"] = settings.write_dir;
  out["allow_maintenance"] = settings.allow_maintenance;
  out["read_only"] = settings.read_only;
  out["ingest_after_write"] = settings.ingest_after_write;
  out["max_write_bytes"] = settings.max_write_bytes;
  out["write_allow_paths"] = settings.write_allow_paths;
  out["daily_token_budget"] = settings.daily_token_budget;
  out["weekly_token_budget"] = settings.weekly_token_budget;
  out["tokens_today"] = usage.used_today;
  out["tokens_week"] = usage.used_week;
  out["http"] = settings.http;
  out["summary"] = settings.summary();
  out["tools"] = mcp_tool_list(settings);
  out["vault_path"] = vault_path;
  return out;
}

Result<Json> save_mcp_settings(const fs::path& home, const McpSettingsPatch& patch,
                               std::string_view vault_path) {
  // An address the server would refuse is refused here, before anything is written, rather
  // than stored empty under a "saved".
  if (const auto http = text::trim(patch.http);
      !http.empty() && !mcp::settings::normalize_loopback_addr(http))
    return fail_shown(fmt::format(
        "the HTTP listen address {} is not a loopback address, so nothing was saved: the agent "
        "server listens only on this machine; enter 127.0.0.1:PORT, [::1]:PORT or "
        "localhost:PORT (for example 127.0.0.1:3939), or leave it empty to use stdio only",
        http));
  // Loading first is what preserves a write limit sent as 0 and budgets not given; starting from
  // default settings would reset them.
  McpSettings settings = McpSettings::load(home);
  apply_patch(settings, patch);
  // Validation hands back settings rather than an error, so the save goes on with whatever it
  // returns.
  settings = McpSettings::validated(std::move(settings));
  std::error_code ec;
  // The home folder may not exist before the first save. A folder that is already there is not an
  // error.
  fs::create_directories(home, ec);
  if (ec) return fail_shown("could not create the config folder: " + ec.message());
  if (auto saved = mcp::settings::save_settings(home, settings); !saved) return fail(saved.error());
  // Reading the file again shows the page the stored values, after trimming and validation,
  // instead of its own input.
  return read_mcp_status(home, vault_path);
}

Result<std::string> mcp_client_config(const fs::path& home, std::string_view client,
                                      std::optional<bool> read_only) {
  const CliExe cli = find_cli_exe();
  // A flag from the caller wins over the stored setting. `value_or` evaluates its argument first,
  // so the settings are loaded in both cases.
  const bool read_only_server = read_only.value_or(McpSettings::load(home).read_only);
  nlohmann::json args = nlohmann::json::array({"mcp"});
  if (read_only_server) args.push_back("--read-only");

  // A window on a home of its own hands it to the server the client starts, which would
  // otherwise read the default home.
  std::optional<nlohmann::json> env;
  // The variable just decides whether an entry is written; its value comes from `home`, the folder
  // this window uses. A blank variable counts as unset.
  if (const char* own_home = std::getenv("QUILLMERE_HOME"); own_home && !text::is_blank(own_home))
    env = nlohmann::json{{"QUILLMERE_HOME", display_path(home)}};

  nlohmann::json server;  // keys come out in byte order
  std::string top;
  if (client == "claude" || client == "cursor") {
    top = "mcpServers";
    server = {{"args", args}, {"command", cli.path}};
    if (env) server["env"] = *env;
  } else if (client == "vscode") {
    top = "servers";
    server = {{"args", args}, {"command", cli.path}, {"type", "stdio"}};
    if (env) server["env"] = *env;
  } else if (client == "opencode") {
    // This client takes the program and its arguments as one array, for example [path, "mcp",
    // "--read-only"], and names the environment block `environment` rather than `env`.
    top = "mcp";
    nlohmann::json command = nlohmann::json::array({cli.path});
    command.insert(command.end(), args.begin(), args.end());
    server = {{"command", command}, {"enabled", true}, {"type", "local"}};
    if (env) server["environment"] = *env;
  } else if (client == "http") {
    top = "mcpServers";
    server = {{"url", kHttpEndpoint}};
  } else {
    return fail_shown("unknown client: " + std::string(client));
  }
  // Tested after the client name, so an unknown client is reported as such even when no executable
  // was found.
  if (!cli.found)
    return fail_shown(
        std::string("no usable quillmere executable was found: set QUILLMERE_CLI to its path"));
  nlohmann::json snippet = {{top, {{kServerName, server}}}};
  // A path on disk may hold bytes that are not UTF-8. The replace handler swaps them for the
  // replacement character, where the default would throw.
  return snippet.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the whole audit file once, counting today's calls over all its lines while collecting
// rows, and trims the rows to the limit afterwards. The day's counts therefore do not depend on
// `limit`.
Json agent_activity(const fs::path& home, std::optional<std::uint64_t> limit) {
  const McpSettings settings = McpSettings::load(home);
  const fs::path audit_path = home / kAuditFileName;
  const auto ledger = usage_ledger(home, settings);
  const auto usage = mcp::usage_totals(ledger);
  // The day key is compared with the start of `at` as plain text, so the two must be written in
  // the same date form.
  const std::string today = mcp::usage_period_keys().first;
  // No limit gives 40, 0 gives 1 and 9000 gives 500.
  const uint64_t keep = std::clamp<uint64_t>(limit.value_or(40), 1, 500);

  uint64_t calls_today = 0, errors_today = 0;
  std::array<uint64_t, 24> calls_by_hour{};
  std::vector<Json> calls;
  const std::string text = read_utf8_or_empty(audit_path);
  // `rest` and `line` are views into `text`, which must stay alive and unchanged through the loop.
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still read: `end` is then npos, the line takes all that
    // remains and the loop stops.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto parsed = text::parse_json_value(line);
    // A line that does not parse is skipped, so a half-written one does not hide the rest.
    if (!parsed) continue;
    Json call = audit_call(*parsed);
    // `at` refers to a string inside `call`, so its uses must come before `call` is moved into the
    // list.
    const auto& at = call["at"].get_ref<const std::string&>();
    if (at.starts_with(today)) {
      ++calls_today;
      if (!call["ok"].get<bool>()) ++errors_today;
      // A timestamp of today without a readable hour still counts for the day but lands in no
      // hourly row.
      if (auto hour = mcp::hour_of_timestamp(at)) ++calls_by_hour[*hour];
    }
    calls.push_back(std::move(call));
  }
  // The file runs from oldest to newest, so the surplus goes from the front before the order is
  // turned: seven rows with a limit of 3 leave 5, 6, 7, then 7, 6, 5. The size test keeps the
  // subtraction from reaching before `begin`.
  if (calls.size() > keep) calls.erase(calls.begin(), calls.end() - static_cast<long>(keep));
  std::reverse(calls.begin(), calls.end());

  const auto tokens_by_hour = mcp::usage_by_hour(ledger);
  Json hourly = Json::array();
  // All 24 hours get a row, with zeros where nothing happened, so the page can draw the day
  // without filling gaps.
  for (unsigned hour = 0; hour < 24; ++hour) {
    Json row;
    row["hour"] = hour;
    row["calls"] = calls_by_hour[hour];
    row["tokens"] = tokens_by_hour[hour];
    hourly.push_back(std::move(row));
  }
  Json out;
  out["audit_file"] = display_path(audit_path);
  out["usage_file"] = display_path(ledger.path);
  out["calls"] = std::move(calls);
  out["hourly"] = std::move(hourly);
  out["calls_today"] = calls_today;
  out["errors_today"] = errors_today;
  out["tokens_today"] = usage.used_today;
  out["tokens_week"] = usage.used_week;
  out["daily_limit"] = settings.daily_token_budget;
  out["weekly_limit"] = settings.weekly_token_budget;
  return out;
}

}  // namespace quillmere::desktop::commands
