/*
 * These tests follow the MCP settings from their sources to the values in use. A JSON file is
 * parsed strictly, environment variables are laid over it, validation repairs bad values with
 * warnings, and command line flags come last. Saving has to give back what loading reads. The
 * loopback rule is tested alone because it guards the HTTP address both in the settings and on the
 * command line. The remaining tests cover the raw reading of arguments, the choice of log paths
 * and the search for the model folder.
 */
#include <gtest/gtest.h>

#include "mcp/cli.hpp"
#include "mcp/mcp_settings.hpp"
#include "scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::mcp {
namespace {

using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using settings::normalize_loopback_addr;
using settings::parse_settings_text;
using testing::ScopedEnv;

// Clears every QUILLMERE_MCP_ variable for the test's duration.
struct CleanEnv {
  // Loading reads the environment after the file, so a variable set in the shell that runs the
  // tests would change the expected values.
  ScopedEnv a{"QUILLMERE_MCP_ALLOW_WRITE", std::nullopt};
  ScopedEnv b{"QUILLMERE_MCP_WRITE_DIR", std::nullopt};
  ScopedEnv c{"QUILLMERE_MCP_INGEST_AFTER_WRITE", std::nullopt};
  ScopedEnv d{"QUILLMERE_MCP_WRITE_ALLOW", std::nullopt};
  ScopedEnv e{"QUILLMERE_MCP_ASK_TIMEOUT_SECS", std::nullopt};
  ScopedEnv f{"QUILLMERE_MCP_DAILY_TOKENS", std::nullopt};
  ScopedEnv g{"QUILLMERE_MCP_WEEKLY_TOKENS", std::nullopt};
  ScopedEnv h{"QUILLMERE_MCP_READ_ONLY", std::nullopt};
  ScopedEnv i{"QUILLMERE_MCP_ALLOW_MAINTENANCE", std::nullopt};
  ScopedEnv j{"QUILLMERE_MCP_HTTP", std::nullopt};
};

TEST(McpSettingsFile, AcceptedForms) {
  // Two byte order marks and a space stand before the object, and the parser has to skip them.
  EXPECT_EQ(
      parse_settings_text("\xEF\xBB\xBF\xEF\xBB\xBF {\"allow_write\": true, \"comment\": \"x\"}\n")
          ->allow_write,
      true);
  // An array gives the fields by position, allow_write first and write_dir second. Fields after
  // its end keep their defaults.
  auto array = parse_settings_text(R"([true, "notes/agent"])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->allow_write);
  EXPECT_EQ(array->write_dir, "notes/agent");
  EXPECT_EQ(array->max_write_bytes, 262144u);
  auto full = parse_settings_text(
      R"({"http":"127.0.0.1:1","write_allow_paths":["a"],"max_write_bytes":18446744073709551615})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->write_allow_paths, std::vector<std::string>{"a"});
  // The largest unsigned 64-bit value has to come through exactly, which a detour through a double
  // would not allow.
  EXPECT_EQ(full->max_write_bytes, UINT64_MAX);
}

TEST(McpSettingsFile, RejectedFilesLeaveDefaults) {
  // One bad field rejects the whole text. Types are strict: 1e3 is a whole number but written as a
  // float, and null is not a string. A known key given twice, text after the object and an array
  // of twelve elements are refused too.
  for (const char* text :
       {R"({"allow_write": "true"})", R"({"max_write_bytes": 1.5})", R"({"max_write_bytes": -1})",
        R"({"max_write_bytes": 1e3})", R"({"http": null})",
        R"({"allow_write": true, "allow_write": false})", R"({"allow_write": true} x)",
        R"({"write_allow_paths": ["a", 1]})", "[false,\"a\",true,1,[],1,1,1,false,false,\"\",1]",
        "\"x\"", "true", "", "  ", "\xFF{}"})
    EXPECT_FALSE(parse_settings_text(text)) << text;
  // Unknown keys may repeat.
  EXPECT_TRUE(parse_settings_text(R"({"x":1,"x":2})"));
}

TEST(McpSettingsLoad, FileThenEnvironment) {
  CleanEnv clean;
  TempDir dir;
  // Without a file, loading gives the defaults and does not fail.
  EXPECT_EQ(McpSettings::load(dir.path()), McpSettings{});
  write_file(
      dir / "mcp.json",
      R"({"allow_write": true, "ask_timeout_secs": 5, "write_allow_paths": ["x"], "http": "127.0.0.1:5000"})");
  {
    // "Yes" is not an accepted spelling, and it counts as false. It therefore switches off the
    // true from the file.
    ScopedEnv w("QUILLMERE_MCP_ALLOW_WRITE", "Yes");
    // An unreadable number is different: the 5 from the file stays.
    ScopedEnv t("QUILLMERE_MCP_ASK_TIMEOUT_SECS", "abc");
    // A variable that is set but empty clears the list from the file. The blank HTTP address below
    // does the same, while a blank write folder is ignored.
    ScopedEnv l("QUILLMERE_MCP_WRITE_ALLOW", "");
    ScopedEnv h("QUILLMERE_MCP_HTTP", " ");
    ScopedEnv d("QUILLMERE_MCP_WRITE_DIR", "   ");
    McpSettings s = McpSettings::load(dir.path());
    EXPECT_FALSE(s.allow_write);
    EXPECT_EQ(s.ask_timeout_secs, 5u);
    EXPECT_TRUE(s.write_allow_paths.empty());
    EXPECT_EQ(s.http, "");
    EXPECT_EQ(s.write_dir, "_inbox_mcp");
  }
  {
    ScopedEnv w("QUILLMERE_MCP_ALLOW_WRITE", " yes ");
    ScopedEnv t("QUILLMERE_MCP_ASK_TIMEOUT_SECS", "+30");
    // The bytes EF BC 9B are a full-width semicolon, which separates entries like a comma. The
    // literal is split in two because the "c" would otherwise be read as another hex digit of the
    // escape. Empty entries are dropped.
    ScopedEnv l("QUILLMERE_MCP_WRITE_ALLOW",
                "a, b\xEF\xBC\x9B"
                "c,,");
    ScopedEnv r("QUILLMERE_MCP_READ_ONLY", "TRUE");
    McpSettings s = McpSettings::load(dir.path());
    EXPECT_TRUE(s.allow_write);
    EXPECT_EQ(s.ask_timeout_secs, 30u);
    EXPECT_EQ(s.write_allow_paths, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(s.read_only);
    // The HTTP variable is not set in this block, so the address from the file remains.
    EXPECT_EQ(s.http, "127.0.0.1:5000");
  }
}

TEST(McpSettingsValidate, RepairsWithWarnings) {
  // Absolute paths, drive prefixes, "..", an empty part in the middle and an empty name are each
  // refused.
  for (const char* bad : {"/notes", "C:\\notes", "C:notes", "../notes", "notes//agent", "/", ""}) {
    McpSettings s;
    // Writing starts switched on, so that the check below can see validation turn it off along
    // with the folder.
    s.allow_write = true;
    s.write_dir = bad;
    auto warnings = s.validate();
    ASSERT_EQ(warnings.size(), 1u) << bad;
    std::string shown = bad;
    if (shown == "C:\\notes") shown = "C:\\\\notes";  // backslashes are doubled
    EXPECT_EQ(warnings[0], "mcp.json write_dir is invalid (\"" + shown +
                               "\"): falling back to _inbox_mcp; write tools disabled")
        << bad;
    EXPECT_EQ(s.write_dir, "_inbox_mcp");
    EXPECT_FALSE(s.allow_write);
  }
  McpSettings s;
  // Outer spaces and the last slash are removed without a warning, as the two expected warnings
  // below concern other fields.
  s.write_dir = " notes/agent/ ";
  s.max_write_bytes = 0;
  // "projects" repeats "Projects" apart from case, so the first spelling stays. The blank entry
  // goes without a warning and "../x" with one. A double slash is accepted here, though not in
  // write_dir.
  s.write_allow_paths = {"Projects/", "projects", "  ", "../x", "a//b"};
  s.http = "0.0.0.0:3939";
  auto warnings = s.validate();
  EXPECT_EQ(s.write_dir, "notes/agent");
  EXPECT_EQ(s.max_write_bytes, 262144u);
  EXPECT_EQ(s.write_allow_paths, (std::vector<std::string>{"Projects", "a//b"}));
  EXPECT_EQ(s.http, "");
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "mcp.json write_allow_paths entry \"../x\" is invalid (must not contain `..`); ignored",
          "mcp.json http address is invalid (\"0.0.0.0:3939\"): only loopback addresses are "
          "accepted; HTTP disabled"}));
  McpSettings windows;
  windows.write_dir = "a\\\"b\n";
  // The value is shown with its backslash, quote and line break escaped, which keeps the warning
  // on one line.
  windows.write_dir = std::string("..\\x\"\n");
  EXPECT_EQ(windows.validate()[0],
            "mcp.json write_dir is invalid (\"..\\\\x\\\"\\n\"): falling back to _inbox_mcp; write "
            "tools disabled");
}

TEST(LoopbackRule, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // A missing port becomes 3939 for localhost and IPv4, but an IPv6 address needs both brackets
  // and a port. The whole 127.x.x.x range is accepted and the long form of ::1 is shortened.
  // Refused are capitals in localhost, a leading zero in "01", an IPv4 address mapped into IPv6,
  // and port 70000, which is above 65535.
  for (const Case& c :
       {Case{"localhost", "127.0.0.1:3939"}, Case{" 127.0.0.1 ", "127.0.0.1:3939"},
        Case{"localhost:8080", "127.0.0.1:8080"}, Case{"127.2.3.4:5000", "127.2.3.4:5000"},
        Case{"[::1]:3939", "[::1]:3939"}, Case{"[0:0:0:0:0:0:0:1]:4000", "[::1]:4000"},
        Case{"::1", std::nullopt}, Case{"[::1]", std::nullopt}, Case{"LOCALHOST", std::nullopt},
        Case{"0.0.0.0:3939", std::nullopt}, Case{"[::]:3939", std::nullopt},
        Case{"192.168.1.5", std::nullopt}, Case{"[::ffff:127.0.0.1]:3939", std::nullopt},
        Case{"127.0.0.1:70000", std::nullopt}, Case{"127.0.0.01:1", std::nullopt},
        Case{"", std::nullopt}, Case{"  ", std::nullopt}, Case{"example.com:80", std::nullopt}})
    EXPECT_EQ(normalize_loopback_addr(c.in), c.out) << c.in;
}

TEST(McpSettingsCli, FlagsAndSummary) {
  McpSettings s;
  EXPECT_EQ(s.summary(), "database is writable | write notes: off | maintenance: off");
  s.allow_write = true;
  EXPECT_EQ(s.summary(),
            "database is writable | write notes: on (dir _inbox_mcp/, auto-ingest after writes, "
            "max 256 KB per write) | maintenance: off");
  s.ingest_after_write = false;
  s.write_dir = "notes/agent";
  // Sizes are divided by 1024 and rounded down: 262144 gives 256, 100000 gives 97, and 1023 below
  // gives 0.
  s.max_write_bytes = 100000;
  s.allow_maintenance = true;
  EXPECT_EQ(s.summary(),
            "database is writable | write notes: on (dir notes/agent/, no auto-ingest after "
            "writes, max 97 KB per write) | maintenance: on (reindex / archive / delete)");
  s.max_write_bytes = 1023;
  EXPECT_NE(s.summary().find("max 0 KB per write"), std::string::npos);

  s.http = "127.0.0.1:5000";
  // An address from the command line that breaks the rule is an error, whereas one from the file
  // only gives a warning and switches HTTP off.
  EXPECT_EQ(s.apply_cli(false, "0.0.0.0:3939").error().to_string(),
            "--http only accepts a loopback address (e.g. 127.0.0.1:3939); got: 0.0.0.0:3939");
  ASSERT_TRUE(s.apply_cli(true, " localhost "));
  EXPECT_EQ(s.http, "127.0.0.1:3939");
  // Both switches are still on in the settings, but read-only makes the summary show writing and
  // maintenance as off.
  EXPECT_EQ(s.summary(),
            "read-only (does not write even the database) | write notes: off (read-only mode) | "
            "maintenance: off | HTTP 127.0.0.1:3939");
  // Leaving out the flag does not undo read-only: the command line can switch it on but not off.
  ASSERT_TRUE(s.apply_cli(false, std::nullopt));
  EXPECT_TRUE(s.read_only);
}

TEST(McpSettingsSave, RoundTripThroughATemporaryFile) {
  CleanEnv clean;
  TempDir dir;
  McpSettings s;
  s.allow_write = true;
  s.write_allow_paths = {"notes", "日记"};
  s.http = "127.0.0.1:4000";
  ASSERT_TRUE(settings::save_settings(dir.path(), s));
  // The temporary file has to be gone once saving succeeds.
  EXPECT_FALSE(std::filesystem::exists(dir / "mcp.json.tmp"));
  const std::string text = quillmere::testing::read_file(dir / "mcp.json");
  // The keys are written in a fixed order with an indent of two spaces, not sorted by name.
  EXPECT_TRUE(text.starts_with("{\n  \"allow_write\": true,\n  \"write_dir\": \"_inbox_mcp\","))
      << text;
  EXPECT_EQ(McpSettings::load(dir.path()), s);
}

TEST(CommandLine, HttpAndReadOnly) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string> http;
  };
  // A bare --http means the default address. The next argument is its value unless it starts with
  // "--", so "-" is taken as a value. "--http=" gives an empty text, which differs from no flag at
  // all. The first --http wins, and values are returned unchecked, as "localhost" shows.
  for (const Case& c :
       {Case{{"x", "mcp"}, std::nullopt}, Case{{"x", "mcp", "--http"}, "127.0.0.1:3939"},
        Case{{"x", "mcp", "--http", "--read-only"}, "127.0.0.1:3939"},
        Case{{"x", "mcp", "--read-only", "--http", "127.0.0.1:4000"}, "127.0.0.1:4000"},
        Case{{"x", "mcp", "--http="}, ""},
        Case{{"x", "--http=localhost", "--http", "127.0.0.1:5000"}, "localhost"},
        Case{{"x", "--http", "-"}, "-"}, Case{{"x", "--http", "--"}, "127.0.0.1:3939"},
        Case{{"x", "--https", "a"}, std::nullopt}})
    EXPECT_EQ(cli::http_arg(c.args), c.http);
  EXPECT_TRUE(cli::read_only_arg({"x", "--read-only", "mcp"}));
  // The flag has to match exactly, so a form with a value does not count.
  EXPECT_FALSE(cli::read_only_arg({"x", "--read-only=true"}));
}

TEST(CommandLine, LogPathsAndModelSearch) {
  {
    // A blank variable counts as unset, which leaves the default name in the home folder.
    ScopedEnv blank("QUILLMERE_MCP_AUDIT", "   ");
    EXPECT_EQ(cli::log_file_path("QUILLMERE_MCP_AUDIT", "/home", "mcp-audit.jsonl"),
              "/home/mcp-audit.jsonl");
  }
  {
    // Any other value is used as it stands. The spaces are part of the path and are not trimmed.
    ScopedEnv padded("QUILLMERE_MCP_AUDIT", " /x/a.jsonl ");
    EXPECT_EQ(cli::log_file_path("QUILLMERE_MCP_AUDIT", "/home", "mcp-audit.jsonl"),
              " /x/a.jsonl ");
  }
  config::Config config;
  config.model_cache_dir = "/configured";
  auto present_in = [](std::string folder) {
    return [folder](const std::filesystem::path& p, const std::string&) { return p == folder; };
  };
  // The configured folder has no model, and neither does the first candidate, so the second one
  // replaces the setting.
  cli::find_model_cache(config, {"/exe/models", "/local/models"}, present_in("/local/models"));
  EXPECT_EQ(config.model_cache_dir, "/local/models");
  config.model_cache_dir = "/configured";
  // Here the model is in the configured folder, and the setting has to stay as it is.
  cli::find_model_cache(config, {"/exe/models"}, present_in("/configured"));
  EXPECT_EQ(config.model_cache_dir, "/configured");
}

}  // namespace
}  // namespace quillmere::mcp
