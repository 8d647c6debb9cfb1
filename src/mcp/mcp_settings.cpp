/*
 * Builds one checked McpSettings from the settings file, the environment and the command line, and
 * writes it back. load starts from the defaults, takes the file, lets environment variables
 * override it and then runs validate, so bad paths and addresses from either source are repaired
 * in one place; apply_cli puts the flags on top and validates again. Reading the file is all or
 * nothing, while validate repairs field by field and returns a warning for most repairs. The order
 * of kFields ties the array form of the file to the switch in set_field.
 */
#include "mcp/mcp_settings.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/engine.hpp"
#include "files/files.hpp"
#include "mcp/args.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/json_text.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::settings {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kLogTarget = "quillmere::mcp::settings";
constexpr const char* kDefaultHttpPort = "3939";

// Field names in declaration order: the order of the file and of the array form.
constexpr const char* kFields[] = {"allow_write",
                                   "write_dir",
                                   "ingest_after_write",
                                   "max_write_bytes",
                                   "write_allow_paths",
                                   "ask_timeout_secs",
                                   "daily_token_budget",
                                   "weekly_token_budget",
                                   "read_only",
                                   "allow_maintenance",
                                   "http"};

// The log gets the message just when a logger of this name is registered; the list gets it either
// way. Logging comes first because the push moves the text away.
void warn(std::vector<std::string>& warnings, std::string message) {
  if (auto logger = spdlog::get(kLogTarget)) logger->warn("{}", message);
  warnings.push_back(std::move(message));
}

// The value between double quotes, backslashes doubled, quotes and control characters
// escaped.
std::string debug_quoted(std::string_view value) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < value.size()) {
    // next moves pos past one whole code point, so the loop needs no increment and multi-byte
    // characters are not split.
    const char32_t cp = text::utf8::next(value, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F)
          out += fmt::format("\\u{{{:x}}}", uint32_t(cp));
        else
          text::utf8::append(out, cp);
    }
  }
  return out + "\"";
}

std::string strip_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

bool has_empty_segment(std::string_view path) {
  size_t start = 0;
  // i runs one past the last character so that the end of the text closes the final segment. In
  // "a//b" the slash at 1 sets start to 2, and the slash at 2 then finds an empty segment. An
  // empty path and a trailing separator count as empty segments too.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (i == start) return true;
    start = i + 1;
  }
  return false;
}

// Sets field `index` from a JSON value of the strict type; false on a wrong type.
bool set_field(McpSettings& s, size_t index, const Json& v) {
  auto as_bool = [&](bool& field) {
    if (!v.is_boolean()) return false;
    field = v.get<bool>();
    return true;
  };
  auto as_u64 = [&](uint64_t& field) {
    auto value = non_negative_integer(v);
    if (!value) return false;
    field = *value;
    return true;
  };
  auto as_text = [&](std::string& field) {
    if (!v.is_string()) return false;
    field = v.get<std::string>();
    return true;
  };
  // The case numbers are positions in kFields; a field moved or inserted there must move here as
  // well, or values land in the wrong member.
  switch (index) {
    case 0:
      return as_bool(s.allow_write);
    case 1:
      return as_text(s.write_dir);
    case 2:
      return as_bool(s.ingest_after_write);
    case 3:
      return as_u64(s.max_write_bytes);
    case 4: {
      if (!v.is_array()) return false;
      // Collected aside, so a non-string item leaves the current list untouched.
      std::vector<std::string> list;
      for (const Json& item : v) {
        if (!item.is_string()) return false;
        list.push_back(item.get<std::string>());
      }
      s.write_allow_paths = std::move(list);
      return true;
    }
    case 5:
      return as_u64(s.ask_timeout_secs);
    case 6:
      return as_u64(s.daily_token_budget);
    case 7:
      return as_u64(s.weekly_token_budget);
    case 8:
      return as_bool(s.read_only);
    case 9:
      return as_bool(s.allow_maintenance);
    case 10:
      return as_text(s.http);
  }
  return false;
}

std::optional<size_t> field_index(std::string_view key) {
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (key == kFields[i]) return i;
  return std::nullopt;
}

// An unset variable and one that is not valid UTF-8 look the same to callers: no override. A blank
// variable does count as set and gives an empty string.
std::optional<std::string> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !text::utf8::is_valid(raw)) return std::nullopt;
  return std::string(text::trim(raw));
}

// Any other spelling, such as "True" or "on", is false, so a variable set to it turns the setting
// off instead of leaving it alone.
bool env_true(std::string_view v) {
  return v == "true" || v == "TRUE" || v == "yes" || v == "1";
}

std::optional<uint64_t> env_number(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. With value 1844674407370955161
    // a digit of 5 gives exactly the 64-bit maximum and passes; for 6 the bound drops to
    // 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int> decimal_byte(std::string_view s) {
  // A leading zero is refused because some address readers take such a number as octal: "010"
  // could mean 10 or 8. "0" itself is fine.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> port_number(std::string_view s) {
  // Five digits at most keep the int far from overflow; 65536 is caught by the range test at the
  // end. Leading zeros are allowed here, so "00080" is 80.
  if (s.empty() || s.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

// Returns nothing if any part of the text is unusable, so the caller never gets half-applied
// settings. Fields that the text leaves out keep their defaults, and unknown keys in the object
// form are ignored.
std::optional<McpSettings> parse_settings_text(std::string_view raw) {
  if (!text::utf8::is_valid(raw)) return std::nullopt;
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (raw.starts_with(kBom)) raw.remove_prefix(kBom.size());
  std::set<std::string> seen;
  bool duplicate = false;
  // The parsed object holds one value per key, so a repeat can be seen only while parsing. Depth 1
  // limits the check to members of the top-level object, and repeats of unknown keys are not
  // counted. Returning true keeps each value in the result.
  const Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event,
                                                Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (field_index(key) && !seen.insert(key).second) duplicate = true;
    }
    return true;
  };
  // The last argument turns exceptions off; a syntax error gives a discarded value instead.
  const Json value = Json::parse(raw.begin(), raw.end(), note_keys, false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  McpSettings s;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      auto index = field_index(key);
      if (index && !set_field(s, *index, member)) return std::nullopt;
    }
    return s;
  }
  if (value.is_array()) {
    // A shorter array is fine and fills the first fields; a longer one has values that belong to
    // no field.
    if (value.size() > std::size(kFields)) return std::nullopt;
    for (size_t i = 0; i < value.size(); ++i)
      if (!set_field(s, i, value[i])) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

// Each variable overrides its own field and an unset one leaves it alone. A number that does not
// parse keeps the earlier value, whereas a boolean variable is applied even when blank, which
// means false. Paths and the address are taken unchecked, so validate has to run afterwards.
void apply_environment(McpSettings& s) {
  if (auto v = env_value("QUILLMERE_MCP_ALLOW_WRITE")) s.allow_write = env_true(*v);
  if (auto v = env_value("QUILLMERE_MCP_WRITE_DIR"); v && !v->empty()) s.write_dir = *v;
  if (auto v = env_value("QUILLMERE_MCP_INGEST_AFTER_WRITE")) s.ingest_after_write = env_true(*v);
  if (auto v = env_value("QUILLMERE_MCP_WRITE_ALLOW"))
    s.write_allow_paths = split_non_blank(*v, {",", ";", "\xEF\xBC\x8C", "\xEF\xBC\x9B"});
  if (auto v = env_value("QUILLMERE_MCP_ASK_TIMEOUT_SECS"))
    s.ask_timeout_secs = env_number(*v).value_or(s.ask_timeout_secs);
  if (auto v = env_value("QUILLMERE_MCP_DAILY_TOKENS"))
    s.daily_token_budget = env_number(*v).value_or(s.daily_token_budget);
  if (auto v = env_value("QUILLMERE_MCP_WEEKLY_TOKENS"))
    s.weekly_token_budget = env_number(*v).value_or(s.weekly_token_budget);
  if (auto v = env_value("QUILLMERE_MCP_READ_ONLY")) s.read_only = env_true(*v);
  if (auto v = env_value("QUILLMERE_MCP_ALLOW_MAINTENANCE")) s.allow_maintenance = env_true(*v);
  if (auto v = env_value("QUILLMERE_MCP_HTTP")) s.http = *v;
}

McpSettings McpSettings::load(const fs::path& folder, std::vector<std::string>* warnings) {
  std::vector<std::string> found;
  McpSettings s;
  const fs::path file = folder / kSettingsFileName;
  // A missing file is not worth a warning: the defaults apply silently. Other read errors and
  // unusable content are reported, and loading still goes on with the defaults.
  if (auto content = files::read_whole_file(file)) {
    if (auto parsed = parse_settings_text(*content))
      s = std::move(*parsed);
    else
      warn(found, fmt::format("{} is ignored: it is not a JSON object or array of settings "
                              "with the right types and no repeated key; the defaults apply "
                              "(write tools off)",
                              file.string()));
  } else if (content.error() != std::errc::no_such_file_or_directory) {
    warn(found, fmt::format("{} could not be read ({}); the defaults apply (write tools off)",
                            file.string(), content.error().message()));
  }
  // Must come after the file, which replaces the whole struct, and before validate, which has to
  // see the overrides.
  apply_environment(s);
  // validate has already logged these, so they are only collected here with the file's name in
  // front; calling warn would log them twice.
  for (std::string& repair : s.validate())
    found.push_back(fmt::format("{}: {}", file.string(), repair));
  // Replaces what the caller's list held; a null pointer drops the list, though the logging has
  // been done.
  if (warnings) *warnings = std::move(found);
  return s;
}

std::vector<std::string> McpSettings::validate() {
  std::vector<std::string> warnings;

  // Trailing separators go first, so that "notes/" is checked as "notes" and does not fail for an
  // empty last segment. A bare "/" becomes empty and falls back to the default.
  const std::string cleaned_dir = strip_trailing_separators(text::trim(write_dir));
  auto dir = engine_tools::validate_relative_path(cleaned_dir);
  if (dir && !has_empty_segment(*dir)) {
    write_dir = *dir;
  } else {
    warn(warnings, fmt::format("mcp.json write_dir is invalid ({}): falling back to {}; write "
                               "tools disabled",
                               debug_quoted(write_dir), kDefaultWriteDir));
    write_dir = kDefaultWriteDir;
    // Without this, notes would be written to a default folder that the settings did not name.
    allow_write = false;
  }

  // Zero stands for the default limit, not for no limit.
  if (max_write_bytes == 0) max_write_bytes = kDefaultMaxWriteBytes;

  std::vector<std::string> kept;
  for (const std::string& entry : write_allow_paths) {
    const std::string_view trimmed = text::trim(entry);
    // Blank entries, and those made only of separators, are dropped without a warning.
    if (trimmed.empty()) continue;
    std::string stripped = strip_trailing_separators(trimmed);
    if (stripped.empty()) continue;
    auto checked = engine_tools::validate_relative_path(stripped);
    if (!checked) {
      warn(warnings, fmt::format("mcp.json write_allow_paths entry {} is invalid ({}); ignored",
                                 debug_quoted(entry), checked.error().to_string()));
      continue;
    }
    // Entries that differ only in ASCII case or trailing separators are one entry, and the first
    // spelling wins: "Notes/" followed by "notes" leaves "Notes".
    const std::string folded = text::ascii_lowercase(stripped);
    bool repeated = false;
    for (const std::string& k : kept) repeated = repeated || text::ascii_lowercase(k) == folded;
    if (!repeated) kept.push_back(std::move(stripped));
  }
  write_allow_paths = std::move(kept);

  if (!text::is_blank(http)) {
    if (auto address = normalize_loopback_addr(http)) {
      http = *address;
    } else {
      warn(warnings, fmt::format("mcp.json http address is invalid ({}): only loopback addresses "
                                 "are accepted; HTTP disabled",
                                 debug_quoted(http)));
      // An empty address is what turns HTTP off, so a refused one is not kept.
      http.clear();
    }
  } else {
    http.clear();  // white space alone means no address, as everywhere else
  }
  return warnings;
}

// Works on its own copy and drops the returned warnings; they still reach the log if there is one.
McpSettings McpSettings::validated(McpSettings settings) {
  settings.validate();
  return settings;
}

Result<void> McpSettings::apply_cli(bool read_only_flag,
                                    const std::optional<std::string>& http_value) {
  // The flag can only switch read-only mode on; without it, the value from the file or environment
  // stands.
  if (read_only_flag) read_only = true;
  if (http_value) {
    // A bad address on the command line is an error, unlike one from the file, which validate
    // clears with a warning.
    auto address = normalize_loopback_addr(*http_value);
    if (!address)
      return fail_shown("--http only accepts a loopback address (e.g. 127.0.0.1:3939); got: " +
                        *http_value);
    http = *address;
  }
  validate();
  return {};
}

// Gives the first reason why the database could not be written, or nothing if none is found. It
// only probes and creates nothing.
std::optional<std::string> database_write_problem(const fs::path& path) {
  std::error_code ec;
  const auto file = fs::status(path, ec);
  // A file that does not exist yet is no problem in itself; what counts then is the folder below.
  if (fs::exists(file)) {
    if (!fs::is_regular_file(file)) return path.string() + " is not a file";
    if (::access(path.c_str(), R_OK | W_OK) != 0)
      return path.string() + " cannot be read and written: " + std::strerror(errno);
    if (auto damaged = engine::damaged_database_file(path)) return damaged;
  }
  // The folder that holds the file, or the nearest one that exists to create it in.
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Climbs to the nearest existing ancestor: for /data/a/b/x.db with just /data present, it tries
  // /data/a/b, /data/a and stops at /data. The comparison with the parent ends the climb at the
  // root, which is its own parent.
  while (!fs::exists(fs::status(folder, ec)) && folder.has_parent_path() &&
         folder.parent_path() != folder)
    folder = folder.parent_path();
  if (!fs::is_directory(fs::status(folder, ec))) return folder.string() + " is not a folder";
  // Creating a file in a folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return folder.string() + " cannot be written: " + std::strerror(errno);
  return std::nullopt;
}

std::string McpSettings::summary_for(const fs::path& database) const {
  // Read-only mode skips the probe, as its result would not be shown.
  return summary(read_only ? std::nullopt : database_write_problem(database));
}

std::string McpSettings::summary(const std::optional<std::string>& database_problem) const {
  std::string database = read_only          ? "read-only (does not write even the database)"
                         : database_problem ? "database cannot be written: " + *database_problem
                                            : "database is writable";
  std::string writing;
  // Read-only mode wins over allow_write here, and over allow_maintenance below, so the line shows
  // what is in effect rather than what is configured.
  if (read_only) {
    writing = "write notes: off (read-only mode)";
  } else if (allow_write) {
    writing =
        fmt::format("write notes: on (dir {}/, {}auto-ingest after writes, max {} KB per write)",
                    write_dir, ingest_after_write ? "" : "no ", max_write_bytes / 1024);
  } else {
    writing = "write notes: off";
  }
  std::string maintenance = allow_maintenance && !read_only
                                ? "maintenance: on (reindex / archive / delete)"
                                : "maintenance: off";
  std::string line = database + " | " + writing + " | " + maintenance;
  if (!http.empty()) line += " | HTTP " + http;
  return line;
}

std::optional<std::string> normalize_loopback_addr(std::string_view raw) {
  std::string s(text::trim(raw));
  if (s.empty()) return std::nullopt;
  // The replacement does not contain the searched word, so the loop ends.
  for (size_t at = s.find("localhost"); at != std::string::npos; at = s.find("localhost", at))
    s.replace(at, 9, "127.0.0.1");
  // The default port is added only when there is no colon at all; "[::1]" has colons already and
  // is refused below for want of a port.
  if (s.find(':') == std::string::npos) s += std::string(":") + kDefaultHttpPort;

  if (s.starts_with('[')) {
    const size_t close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return std::nullopt;
    auto port = port_number(std::string_view(s).substr(close + 2));
    if (!port) return std::nullopt;
    in6_addr address{};
    if (inet_pton(AF_INET6, s.substr(1, close - 1).c_str(), &address) != 1) return std::nullopt;
    if (!IN6_IS_ADDR_LOOPBACK(&address)) return std::nullopt;
    return fmt::format("[::1]:{}", *port);
  }

  const size_t colon = s.rfind(':');
  auto port = port_number(std::string_view(s).substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string_view host = std::string_view(s).substr(0, colon);
  int bytes[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that remains, so in "127.0.0.1.5" it is "1.5", which decimal_byte
    // refuses. With too few dots the search fails first.
    const size_t dot = i < 3 ? host.find('.', start) : host.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto value = decimal_byte(host.substr(start, dot - start));
    if (!value) return std::nullopt;
    bytes[i] = *value;
    start = dot + 1;
  }
  if (bytes[0] != 127) return std::nullopt;
  return fmt::format("{}.{}.{}.{}:{}", bytes[0], bytes[1], bytes[2], bytes[3], *port);
}

Result<void> save_settings(const fs::path& folder, const McpSettings& s) {
  // The ordered type keeps the members in the order they are added; the plain one would sort them
  // by key.
  nlohmann::ordered_json out;
  out["allow_write"] = s.allow_write;
  out["write_dir"] = s.write_dir;
  out["ingest_after_write"] = s.ingest_after_write;
  out["max_write_bytes"] = s.max_write_bytes;
  out["write_allow_paths"] = s.write_allow_paths;
  out["ask_timeout_secs"] = s.ask_timeout_secs;
  out["daily_token_budget"] = s.daily_token_budget;
  out["weekly_token_budget"] = s.weekly_token_budget;
  out["read_only"] = s.read_only;
  out["allow_maintenance"] = s.allow_maintenance;
  out["http"] = s.http;
  const std::string text =
      out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  std::error_code ec;
  // The error is not looked at here: if the folder is missing, the write below fails and is
  // reported.
  fs::create_directories(folder, ec);
  const fs::path target = folder / kSettingsFileName;
  const fs::path temporary = folder / (std::string(kSettingsFileName) + ".tmp");
  auto replaced = files::replace_file(target, temporary, text);
  if (!replaced) {
    // The path in the error tells which step failed: the temporary file means the writing, any
    // other path the replacing.
    const bool writing = replaced.error().path == temporary;
    return fail_shown((writing ? "could not write " : "could not replace ") +
                      replaced.error().path.string() + ": " + replaced.error().error.message());
  }
  return {};
}

}  // namespace quillmere::mcp::settings
