// The dispatcher: exact names, argument reading, and the kind of each reply.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "config_store/settings_file.hpp"
#include "support/child_process.hpp"

namespace quillmere::testing {
namespace {

using nlohmann::json;

class DispatchTest : public CommandTest {};

// "/vault\0/x" opens "/vault": a walk by that path would list the vault inside itself.
TEST_F(DispatchTest, PathArgumentsWithNulOrControlCharactersAreRefused) {
  start(ready_settings());
  std::filesystem::create_directories(vault() / "sub");
  const std::string cut = vault().string() + std::string("\0/x", 3);
  auto child = run_in_child([&](int out) {
    auto reply = desktop::commands::invoke_handler(*app, "preflight", {{"vaultPath", cut}});
    if (!reply || *reply) return 1;
    report(out, reply->error().to_string());
    return 0;
  });
  ASSERT_TRUE(child.ok()) << child.describe();
  EXPECT_EQ(child.output,
            "invalid args `vaultPath` for command `preflight`: the path contains the control "
            "character U+0000 at byte " +
                std::to_string(vault().string().size()) +
                "; a path cannot hold NUL or control characters: choose the folder again or type "
                "the path without it");

  const auto before = config_store::read_settings(paths()).value();
  auto settings = nlohmann::json::parse(*ready_settings().serialize());
  settings["vault_path"] = cut;
  EXPECT_TRUE(refused("save_settings", {{"settings", settings}})
                  .starts_with("invalid args `settings` for command `save_settings`: "
                               "`vault_path` contains the control character U+0000"));
  settings["vault_path"] = vault().string();
  settings["data_dir_override"] = (home() / "d[2Jx").string();
  EXPECT_TRUE(refused("save_settings", {{"settings", settings}})
                  .find("`data_dir_override` contains the control character U+001B") !=
              std::string::npos);
  EXPECT_EQ(config_store::read_settings(paths()).value(), before);
  EXPECT_FALSE(std::filesystem::exists(home() / "d[2Jx"));

  EXPECT_TRUE(refused("reveal_path", {{"path", (vault() / "a	b.md").string()}})
                  .starts_with("invalid args `path` for command `reveal_path`: the path contains "
                               "the control character U+0009"));
  const json patch = {{"allow_write", true},
                      {"write_dir", std::string("in\0box", 6)},
                      {"allow_maintenance", false},
                      {"read_only", false},
                      {"ingest_after_write", true},
                      {"max_write_bytes", 1000},
                      {"http", ""}};
  EXPECT_NE(refused("save_mcp_settings", {{"patch", patch}})
                .find("`write_dir` contains the control character U+0000"),
            std::string::npos);
  EXPECT_TRUE(app->calls().empty());
}

TEST_F(DispatchTest, AnswersExactlyTheTwentySevenCommands) {
  const char* names[] = {"ask",
                         "ingest",
                         "reindex",
                         "doctor",
                         "collections",
                         "app_status",
                         "init_engine",
                         "auto_ingest_status",
                         "app_info",
                         "preflight",
                         "get_settings",
                         "save_settings",
                         "pick_vault",
                         "pick_data_dir",
                         "open_data_dir",
                         "sessions_list",
                         "sessions_get",
                         "sessions_create",
                         "sessions_delete",
                         "open_source",
                         "reveal_path",
                         "mcp_status",
                         "save_mcp_settings",
                         "mcp_client_config",
                         "agent_activity",
                         "update_check",
                         "update_install"};
  for (const char* name : names) EXPECT_TRUE(desktop::commands::is_command(name)) << name;
  start(config_store::UserSettings::defaults());
  for (const char* name : {"Ask", "ask ", "", "plugin:window|set_title"})
    EXPECT_FALSE(desktop::commands::invoke_handler(*app, name, json::object())) << name;
}

// The argument text as the window reads it; the browser-test host reads it the same way.
TEST(CommandArgs, OnlyAJsonObjectIsAnArgumentRecord) {
  EXPECT_EQ(desktop::commands::parse_command_args("ask", ""), json::object());
  EXPECT_EQ(desktop::commands::parse_command_args("ask", R"({"question":"q\u00e9"})"),
            json({{"question", "q\u00e9"}}));
  EXPECT_EQ(desktop::commands::parse_command_args("sessions_create", R"({"title":"\ud83c\udf45"})"),
            json({{"title", "\xf0\x9f\x8d\x85"}}));
  for (const char* text : {R"({"title":"\ud83c"})", R"({"title":"\udf45x"})", R"("text")", "[1]",
                           "null", R"({"title":)", "{} {}"}) {
    auto args = desktop::commands::parse_command_args("sessions_create", text);
    ASSERT_FALSE(args) << text;
    EXPECT_EQ(args.error().to_string(),
              "invalid args for command sessions_create: not a JSON object");
  }
}

TEST_F(DispatchTest, ArgumentsAreCheckedBeforeTheCommandRuns) {
  start(config_store::UserSettings::defaults());
  struct Case {
    const char* command;
    json args;
    const char* message;
  };
  const Case cases[] = {
      {"ask",
       {{"question", 42}},
       "invalid args `question` for command `ask`: invalid type: number, expected a string"},
      {"ask",
       {{"question", "q"}, {"finalK", 6.0}},
       "invalid args `finalK` for command `ask`: invalid type: number, expected a non-negative "
       "integer (u64)"},
      {"ask", {{"question", "q"}, {"finalK", 6.5}}, "invalid args `finalK`"},
      {"ask", {{"question", "q"}, {"finalK", -1}}, "invalid args `finalK`"},
      {"ask", {{"question", "q"}, {"relaxed", "yes"}}, "invalid args `relaxed`"},
      {"preflight", json::object(),
       "invalid args `vaultPath` for command `preflight`: command preflight missing required key "
       "vaultPath"},
      {"preflight", json("raw text"), "invalid args `vaultPath`"},
      {"sessions_get", {{"sessionId", nullptr}}, "invalid args `sessionId`"},
      {"sessions_create", {{"title", 5}}, "invalid args `title`"},
      {"agent_activity", {{"limit", -3}}, "invalid args `limit`"},
      {"mcp_client_config",
       {{"client", "claude"}, {"readOnly", "true"}},
       "invalid args `readOnly`"},
      {"save_settings", {{"settings", "x"}}, "invalid args `settings` for command `save_settings`"},
      {"save_settings", {{"settings", {{"local_api_port", 70000}}}}, "invalid args `settings`"},
      {"save_mcp_settings",
       {{"patch", {{"allow_write", true}}}},
       "invalid args `patch` for command `save_mcp_settings`: missing field `write_dir`"},
  };
  for (const auto& c : cases) {
    const std::string message = refused(c.command, c.args);
    EXPECT_TRUE(message.starts_with(c.message)) << c.command << " " << c.args << ": " << message;
  }
  // Nothing ran: no engine was needed to refuse, and nothing was written.
  EXPECT_FALSE(std::filesystem::exists(home() / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(home() / "mcp.json"));
}

TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNullAndUnknownKeysAreIgnored) {
  start(config_store::UserSettings::defaults());
  const std::string not_ready(desktop::kEngineNotReady);
  // The commands get past their arguments and stop at the missing engine.
  EXPECT_EQ(refused("ask", {{"question", "q"}}), not_ready);
  EXPECT_EQ(refused("ask", {{"question", "q"}, {"sessionId", nullptr}, {"lang", nullptr}}),
            not_ready);
  // 0 is a count: the ask operation, not the dispatcher, refuses it.
  EXPECT_EQ(refused("ask", {{"question", "q"}, {"finalK", 0}}),
            "the number of sources must be between 1 and 20");
  EXPECT_EQ(refused("sessions_create", json::object()), not_ready);
  EXPECT_EQ(refused("ingest", {{"unexpected", 1}}), not_ready);
  EXPECT_EQ(refused("ingest", json("raw")), not_ready);
}

TEST_F(DispatchTest, RepliesHaveTheKindThePageExpects) {
  write_sample_vault();
  start(ready_settings());
  auto snippet = ok("mcp_client_config", {{"client", "claude"}, {"readOnly", false}});
  EXPECT_TRUE(snippet.is_string());
  EXPECT_EQ(*call("open_data_dir"), "null");
  EXPECT_EQ(*call("reveal_path", {{"path", "garden.md"}}), "null");
  EXPECT_EQ(*call("open_source", {{"uri", "obsidian://open?file=garden.md"}}), "null");
  app->picked = std::nullopt;
  EXPECT_EQ(*call("pick_vault"), "null");

  auto collections = ok("collections");
  ASSERT_EQ(collections.size(), 5u);
  EXPECT_EQ(
      collections[1].dump(),
      R"x({"id":"my_opinion_lib","label":"我的思想库","stage_filter":"knowledge_stage in (opinion, digest)"})x");
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

TEST_F(DispatchTest, InitEngineNeedsAFinishedSetupAndAutoIngestStatusReportsTheState) {
  auto settings = ready_settings();
  settings.onboarding_done = false;
  start(settings);
  EXPECT_EQ(refused("init_engine"), "setup is not complete: choose the vault folder first");
  EXPECT_EQ(call("auto_ingest_status").value_or(""),
            R"({"enabled":false,"last":null,"running":false})");

  write_sample_vault();
  start(ready_settings());
  auto status = ok("init_engine");
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["index_version"], "4");
}

}  // namespace
}  // namespace quillmere::testing
