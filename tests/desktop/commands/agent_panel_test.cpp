// The agent-server tab, the client snippets and the activity view over real files.
#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>

#include "command_fixture.hpp"
#include "mcp/usage_ledger.hpp"

namespace quillmere::testing {
namespace {

using nlohmann::json;

// Every pair starts with a string, so the list becomes a JSON object. The tests change single keys
// of it and send the rest as it stands.
json full_patch() {
  return {{"allow_write", false},
          {"write_dir", "_inbox_mcp"},
          {"write_allow_paths", json::array()},
          {"allow_maintenance", false},
          {"read_only", false},
          {"ingest_after_write", true},
          {"max_write_bytes", 262144},
          {"daily_token_budget", 100000},
          {"weekly_token_budget", 500000},
          {"http", ""}};
}

// Taken from the ledger's own period keys, so the day written into the test files is the one the
// ledger uses; the second key of the pair is the week.
std::string today() {
  return mcp::usage_period_keys().first;
}

class AgentPanelTest : public CommandTest {
 protected:
  void SetUp() override { start(ready_settings()); }
};

TEST_F(AgentPanelTest, StatusShowsTheDefaultsWithoutAFile) {
  auto status = ok("mcp_status");
  EXPECT_EQ(status["config_file"], (home() / "mcp.json").string());
  EXPECT_EQ(status["cli_found"], true);
  EXPECT_EQ(status["http"], "");
  EXPECT_EQ(status["tools"],
            json({"search_kb", "ask_kb", "read_doc", "list_scope", "index_status", "ingest_now"}));
  EXPECT_EQ(status["vault_path"], vault().string());
  EXPECT_EQ(status["daily_token_budget"], 100000);
}

TEST_F(AgentPanelTest, SavingMergesThePatchAndWritesTheFileInItsOrder) {
  // The file starts with a key that the patch does not carry, which must survive the save, and a
  // limit that the patch's 0 must not replace.
  write_file(home() / "mcp.json", R"({"ask_timeout_secs": 33, "max_write_bytes": 4096})");
  auto patch = full_patch();
  patch["max_write_bytes"] = 0;  // keeps the stored limit
  // "  notes/ " becomes "notes" without blanks and slash, the blank entry is dropped, and "Notes"
  // counts as the same folder, so one entry is left.
  patch["write_allow_paths"] = {"  notes/ ", "   ", "Notes"};
  patch["allow_write"] = true;
  patch["allow_maintenance"] = true;
  // Zero is a real value for a budget and is stored, unlike the 0 for max_write_bytes. The null
  // below leaves the weekly budget at 500000.
  patch["daily_token_budget"] = 0;
  patch["weekly_token_budget"] = nullptr;
  patch["http"] = " localhost:4000 ";
  patch["extra"] = 1;
  auto status = ok("save_mcp_settings", {{"patch", patch}});
  EXPECT_EQ(status["max_write_bytes"], 4096);
  EXPECT_EQ(status["write_allow_paths"], json({"notes"}));
  EXPECT_EQ(status["daily_token_budget"], 0);
  EXPECT_EQ(status["weekly_token_budget"], 500000);
  EXPECT_EQ(status["http"], "127.0.0.1:4000");
  EXPECT_EQ(status["tools"], json({"search_kb", "ask_kb", "read_doc", "list_scope", "index_status",
                                   "ingest_now", "reindex", "archive_doc", "restore_doc",
                                   "forget_doc", "remember", "append_note", "append_to_doc"}));
  // Compared as text because parsing into the sorted json type would hide the key order, which is
  // not alphabetical.
  EXPECT_EQ(read_file(home() / "mcp.json"),
            "{\n  \"allow_write\": true,\n  \"write_dir\": \"_inbox_mcp\",\n"
            "  \"ingest_after_write\": true,\n  \"max_write_bytes\": 4096,\n"
            "  \"write_allow_paths\": [\n    \"notes\"\n  ],\n  \"ask_timeout_secs\": 33,\n"
            "  \"daily_token_budget\": 0,\n  \"weekly_token_budget\": 500000,\n"
            "  \"read_only\": false,\n  \"allow_maintenance\": true,\n"
            "  \"http\": \"127.0.0.1:4000\"\n}");

  // A blank write folder turns writing off; a read-only server lists the read tools only.
  patch["write_dir"] = "  ";
  patch["read_only"] = true;
  patch["http"] = "";
  status = ok("save_mcp_settings", {{"patch", patch}});
  // The blank folder is not stored, and the reply still names _inbox_mcp. An empty http, in
  // contrast, does clear the saved address.
  EXPECT_EQ(status["write_dir"], "_inbox_mcp");
  EXPECT_EQ(status["allow_write"], false);
  EXPECT_EQ(status["http"], "");
  EXPECT_EQ(status["tools"].size(), 5u);
}

// An address the server would not listen on is refused with what it accepts, and the file
// keeps what it had.
TEST_F(AgentPanelTest, ANonLoopbackAddressIsRefusedAndNothingIsWritten) {
  auto patch = full_patch();
  patch["http"] = "127.0.0.1:4000";
  ok("save_mcp_settings", {{"patch", patch}});
  const std::string before = read_file(home() / "mcp.json");
  for (const char* address : {"0.0.0.0:3939", "10.0.0.1:80", "example.org:3939"}) {
    patch["http"] = address;
    // Changed together with the address, so a save of the other fields alone would show up in the
    // file.
    patch["read_only"] = true;
    const std::string why = refused("save_mcp_settings", {{"patch", patch}});
    EXPECT_NE(why.find(address), std::string::npos) << why;
    EXPECT_NE(why.find("nothing was saved"), std::string::npos) << why;
    EXPECT_NE(why.find("127.0.0.1:3939"), std::string::npos) << why;
    EXPECT_EQ(read_file(home() / "mcp.json"), before) << address;
  }
}

TEST_F(AgentPanelTest, SnippetsFollowEachClientsFormat) {
  const std::string exe = home() / "bin" / "quillmere \"cli\"";
  // The file has to exist, because a missing one is passed over, as shown further down.
  write_file(exe, "");
  setenv("QUILLMERE_CLI", exe.c_str(), 1);
  // read_only is a json value so that null can be passed. The reply is a JSON string whose text is
  // itself JSON, so it is parsed a second time.
  auto snippet = [&](const char* client, json read_only) {
    auto text = ok("mcp_client_config", {{"client", client}, {"readOnly", read_only}});
    return json::parse(text.get<std::string>());
  };
  const json args_ro = {"mcp", "--read-only"};
  EXPECT_EQ(snippet("claude", true),
            json({{"mcpServers", {{"quillmere", {{"args", args_ro}, {"command", exe}}}}}}));
  EXPECT_EQ(snippet("cursor", true), snippet("claude", true));
  EXPECT_EQ(snippet("vscode", false),
            json({{"servers",
                   {{"quillmere", {{"args", {"mcp"}}, {"command", exe}, {"type", "stdio"}}}}}}));
  EXPECT_EQ(
      snippet("opencode", false),
      json({{"mcp",
             {{"quillmere", {{"command", {exe, "mcp"}}, {"enabled", true}, {"type", "local"}}}}}}));
  EXPECT_EQ(snippet("http", true),
            json({{"mcpServers", {{"quillmere", {{"url", "http://127.0.0.1:3939/mcp"}}}}}}));
  // The text is the pretty form with sorted keys.
  EXPECT_EQ(ok("mcp_client_config", {{"client", "claude"}, {"readOnly", false}}).get<std::string>(),
            fmt::format("{{\n  \"mcpServers\": {{\n    \"quillmere\": {{\n      \"args\": [\n"
                        "        \"mcp\"\n      ],\n      \"command\": {}\n    }}\n  }}\n}}",
                        json(exe).dump()));
  // Without readOnly the saved setting decides.
  write_file(home() / "mcp.json", R"({"read_only": true})");
  EXPECT_EQ(snippet("vscode", nullptr)["servers"]["quillmere"]["args"], args_ro);
  for (const char* client : {"Claude", "claude ", ""})
    EXPECT_EQ(refused("mcp_client_config", {{"client", client}}),
              std::string("unknown client: ") + client);
  // A named file that does not exist is passed over for the running executable.
  setenv("QUILLMERE_CLI", (home() / "nowhere").c_str(), 1);
  // The path of the running executable is not known here, so the test checks only that the named
  // file was not used.
  EXPECT_NE(snippet("claude", false)["mcpServers"]["quillmere"]["command"], exe);

  // A window on a home of its own passes it on, so the server reads the same home.
  setenv("QUILLMERE_CLI", exe.c_str(), 1);
  setenv("QUILLMERE_HOME", home().c_str(), 1);
  const json env = {{"QUILLMERE_HOME", home().string()}};
  EXPECT_EQ(snippet("claude", false)["mcpServers"]["quillmere"]["env"], env);
  EXPECT_EQ(snippet("vscode", false)["servers"]["quillmere"]["env"], env);
  EXPECT_EQ(snippet("opencode", false)["mcp"]["quillmere"]["environment"], env);
  // This entry only gives an address and starts no process, so there is no environment to hand
  // over.
  EXPECT_FALSE(snippet("http", false)["mcpServers"]["quillmere"].contains("env"));
  // The environment belongs to the whole process, so tests run later in it would see these values.
  unsetenv("QUILLMERE_HOME");
  unsetenv("QUILLMERE_CLI");
}

TEST_F(AgentPanelTest, ActivitySummarisesTheAuditFileAndTheLedger) {
  auto empty = ok("agent_activity", {{"limit", nullptr}});
  EXPECT_EQ(empty["calls"], json::array());
  EXPECT_EQ(empty["hourly"].size(), 24u);
  EXPECT_EQ(empty["audit_file"], (home() / "mcp-audit.jsonl").string());

  const std::string day = today();
  std::string audit;
  // Calls at 09:00 to 09:44 with details d0 to d44, more than the 40 returned by default.
  for (int i = 0; i < 45; ++i)
    audit +=
        fmt::format(
            R"({{"at":"{} 09:{:02}:00","tool":"search_kb","ok":true,"elapsed_ms":{},"detail":"d{}"}})",
            day, i, i, i) +
        "\n";
  // The blank and the broken line are skipped. The four lines added below are kept, which makes 45
  // + 4 = 49 records.
  audit += "\n{broken\n";
  // A missing tool gives "?", the fraction 1.5 comes back as 0, and the \r before the line end
  // does no harm.
  audit += fmt::format(R"({{"at":"{} 23:00:00","ok":false,"elapsed_ms":1.5}})", day) + "\r\n";
  // The hour lacks its leading zero, so the call counts for today but not for hour 7. "false" is a
  // string, not a boolean, and ok comes back true.
  audit += fmt::format(R"({{"at":"{} 7:00:00","tool":"","ok":"false"}})", day) + "\n";
  audit += R"({"at":"2001-01-01 10:00:00","tool":"old"})"
           "\n";
  // Valid JSON but no object: it becomes a record of defaults. It is also read without a line end.
  audit += "[1,2]";
  write_file(home() / "mcp-audit.jsonl", audit);
  write_file(
      home() / "mcp-usage.jsonl",
      fmt::format(R"({{"at":"{} 09:10:00","day":"{}","week":"{}","tool":"ask_kb","tokens":70}})",
                  day, day, mcp::usage_period_keys().second) +
          "\n");
  write_file(home() / "mcp.json", R"({"daily_token_budget": 0})");

  auto activity = ok("agent_activity", json::object());
  // The last line of the file comes first, so index 0 is the array and index 4 is the last call of
  // the loop.
  ASSERT_EQ(activity["calls"].size(), 40u);
  EXPECT_EQ(activity["calls"][0].dump(),
            R"({"at":"","tool":"?","ok":true,"elapsed_ms":0,"detail":""})");
  EXPECT_EQ(activity["calls"][1]["tool"], "old");
  EXPECT_EQ(activity["calls"][2]["tool"], "");
  EXPECT_EQ(activity["calls"][2]["ok"], true);
  EXPECT_EQ(activity["calls"][3]["tool"], "?");
  EXPECT_EQ(activity["calls"][3]["ok"], false);
  EXPECT_EQ(activity["calls"][3]["elapsed_ms"], 0);
  EXPECT_EQ(activity["calls"][4]["detail"], "d44");
  // 45 from the loop plus the 23:00 and 7:00 lines; the 2001 line has another day and the array
  // has none.
  EXPECT_EQ(activity["calls_today"], 47);
  EXPECT_EQ(activity["errors_today"], 1);
  EXPECT_EQ(activity["hourly"][9]["calls"], 45);
  EXPECT_EQ(activity["hourly"][9]["tokens"], 70);
  EXPECT_EQ(activity["hourly"][23]["calls"], 1);
  EXPECT_EQ(activity["hourly"][7]["calls"], 0);
  EXPECT_EQ(activity["tokens_today"], 70);
  EXPECT_EQ(activity["daily_limit"], 0);
  EXPECT_EQ(activity["weekly_limit"], 500000);

  // A limit of 0 is raised to 1, while 1000 returns all 49 records.
  EXPECT_EQ(ok("agent_activity", {{"limit", 0}})["calls"].size(), 1u);
  EXPECT_EQ(ok("agent_activity", {{"limit", 1000}})["calls"].size(), 49u);

  // One byte that is not UTF-8 empties the audit part, not the token part.
  write_file(home() / "mcp-audit.jsonl", audit + "\n\xff");
  // The bad byte stands on a line of its own, yet all records go: the file is rejected as a whole.
  auto damaged = ok("agent_activity", json::object());
  EXPECT_EQ(damaged["calls"], json::array());
  EXPECT_EQ(damaged["calls_today"], 0);
  EXPECT_EQ(damaged["tokens_today"], 70);
}

}  // namespace
}  // namespace quillmere::testing
