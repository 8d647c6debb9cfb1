/*
 * Checks how the server's configuration is put together from a settings file and environment
 * variables. Each test sets up a private home directory, may write config.json into it, and then
 * loads. Settings count once setup is complete, the environment overrides them, and a broken file
 * or value gives an error instead of defaults.
 */
#include <gtest/gtest.h>

#include "mcp/cli_config.hpp"
#include "mcp/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::mcp::cli {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using testing::ScopedEnv;

// The directory comes first because the next member is initialised from its path. The cleared
// variables keep the developer's own environment out of the result.
struct ServerHome {
  TempDir dir;
  ScopedEnv home{"QUILLMERE_HOME", dir.path().string()};
  ScopedEnv vault{"OBSIDIAN_VAULT", std::nullopt};
  ScopedEnv sqlite{"SQLITE_PATH", std::nullopt};
  ScopedEnv dbus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus"};
};

TEST(LoadEngineConfig, WithoutCompletedSetupUsesDefaultsPlusEnvironment) {
  // The null pointer means no file at all; a vault path of blanks counts as unfinished setup.
  for (const char* settings :
       {static_cast<const char*>(nullptr), R"({"onboarding_done": false, "vault_path": "/notes"})",
        R"({"onboarding_done": true, "vault_path": "   "})"}) {
    ServerHome home;
    if (settings) write_file(home.dir / "config.json", settings);
    auto config = load_engine_config();
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->sqlite_path, config::Config{}.sqlite_path);
    EXPECT_EQ(config->vault_path, config::Config{}.vault_path);
  }
}

TEST(LoadEngineConfig, CompletedSetupBuildsFromSettingsAndEnvironmentWins) {
  ServerHome home;
  write_file(home.dir / "config.json", R"({"onboarding_done": true, "vault_path": "/notes/main"})");
  {
    auto config = load_engine_config();
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->vault_path, "/notes/main");
    EXPECT_EQ(config->sqlite_path, home.dir / "data" / "rag.sqlite");
  }
  // Set after the first load, so the same settings file is loaded without and with the override.
  ScopedEnv vault{"OBSIDIAN_VAULT", "/elsewhere"};
  auto config = load_engine_config();
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->vault_path, "/elsewhere");
}

TEST(LoadEngineConfig, UnreadableSettingsStopTheServerAndStayUntouched) {
  // An empty file, a truncated one, and valid JSON that is not an object.
  for (const char* broken : {"", "{\"onboarding_done\": tru", "[1, 2]"}) {
    ServerHome home;
    write_file(home.dir / "config.json", broken);
    auto config = load_engine_config();
    ASSERT_FALSE(config) << broken;
    EXPECT_NE(config.error().to_string().find("could not parse"), std::string::npos)
        << config.error().to_string();
    EXPECT_EQ(read_file(home.dir / "config.json"), broken);
  }
}

TEST(LoadEngineConfig, InvalidEnvironmentValueIsReported) {
  ServerHome home;
  // Not a number; the error must name the variable.
  ScopedEnv recall{"VECTOR_RECALL_K", "many"};
  auto config = load_engine_config();
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().to_string().find("VECTOR_RECALL_K"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::mcp::cli
