/*
 * Checks that UnbuiltTools refuses tool calls with the right texts while still applying the
 * settings, the daily token budget and the audit log.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mcp/unbuilt_tools.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::mcp {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

TEST(UnbuiltTools, FlagsFollowTheSettings) {
  McpSettings s;
  // Read-only mode overrides both permissions, so the two flags set here come out as false below.
  s.allow_write = s.allow_maintenance = s.read_only = true;
  s.write_dir = "notes/agent";
  UnbuiltTools tools("/vault", s, std::nullopt, std::nullopt);
  EXPECT_FALSE(tools.writes_enabled());
  EXPECT_FALSE(tools.maintenance_enabled());
  EXPECT_TRUE(tools.read_only());
  EXPECT_EQ(tools.write_dir(), "notes/agent");
  EXPECT_EQ(tools.vault(), "/vault");
  EXPECT_FALSE(tools.usage());
  EXPECT_EQ(tools.ingest_now().error(),
            "this server is in read-only mode and cannot ingest. Click Update library in the "
            "desktop app, or turn off read-only mode and restart this server");
  tools.audit(AuditEntry{"x", "", 0, true});  // no audit path: nothing happens
}

TEST(UnbuiltTools, ToolsSayTheyAreNotBuiltAndTheBudgetStillHolds) {
  TempDir dir;
  McpSettings s;
  s.daily_token_budget = 10;
  const auto [day, week] = usage_period_keys();
  // The record spends exactly the limit of 10: reaching the budget is enough to be refused.
  write_file(dir / "usage.jsonl", fmt::format(R"({{"day":"{}","tokens":10,"week":"{}"}})"
                                              "\n",
                                              day, week));
  UnbuiltTools tools("/vault", s, dir / "audit.jsonl", dir / "usage.jsonl");
  EXPECT_TRUE(tools.search_kb({}).error().starts_with(
      "search_kb is not available: the knowledge-base tools are not built"));
  // With the budget spent, ask_kb reports that and not the missing tools, so the budget is checked
  // first; search_kb above is not held back by it.
  EXPECT_TRUE(tools.ask_kb({}).error().starts_with("daily token budget exhausted (10 / 10)."));
  tools.audit(AuditEntry{"search_kb", "q", 3, false});
  // Only the end of the line is compared, as the time at its start varies.
  EXPECT_NE(read_file(dir / "audit.jsonl").find(R"("ok":false,"tool":"search_kb"})"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmere::mcp
