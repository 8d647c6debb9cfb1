// The daily and weekly token budgets: their JSON view and the refusal before any work.
#include <gtest/gtest.h>

#include <string>

#include "ask_scope_helpers.hpp"
#include "mcp/json_text.hpp"
#include "mcp/usage_ledger.hpp"
#include "support/tools_fixture.hpp"
#include "text/compact_json.hpp"

namespace quillmere::mcp {
namespace {

// Checks the token budgets at two levels: the exact JSON text of a BudgetStatus, and what ask_kb
// answers once usage is booked. The ask tests write usage into the fixture's ledger first and ask
// afterwards. Each of those asks ends in an error, so it is the error text that tells whether the
// budget or the engine stopped it.
TEST(BudgetJson, LeftIsNullWhenUnlimitedAndNeverBelowZero) {
  const struct {
    // The values stand in the order daily limit, weekly limit, used today, used this week. {100,
    // 500, 30, 120} therefore leaves 70 and 380, while 900 used of 500 shows 0 rather than -400.
    BudgetStatus status;
    const char* expected;
  } cases[] = {
      {{0, 0, 5, 7},
       R"({"daily_left":null,"daily_limit":0,"used_today":5,"used_week":7,"weekly_left":null,"weekly_limit":0})"},
      {{100, 500, 30, 120},
       R"({"daily_left":70,"daily_limit":100,"used_today":30,"used_week":120,"weekly_left":380,"weekly_limit":500})"},
      {{100, 500, 100, 900},
       R"({"daily_left":0,"daily_limit":100,"used_today":100,"used_week":900,"weekly_left":0,"weekly_limit":500})"},
      {{0, 500, 10, 10},
       R"({"daily_left":null,"daily_limit":0,"used_today":10,"used_week":10,"weekly_left":490,"weekly_limit":500})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_compact_json(c.status.to_json()), c.expected);
}

// A backend whose engine cannot open (read-only over a knowledge base never built), so a
// question that passes the budgets ends at the engine and one that does not never gets there.
TEST(AskBudget, RefusesFromTheLimitOnDailyFirst) {
  const std::string daily_full =
      ". The breaker is active; it resets tomorrow. Raise daily_token_budget in mcp.json if "
      "you really need more";
  const std::string weekly_full =
      ". The breaker is active; it resets next Monday. Raise weekly_token_budget in mcp.json "
      "if you really need more";
  // A limit is reached at equality: 100 of 100 is refused and 99 passes. A limit of 0 never
  // refuses, and when both are spent, as with 300 against 100 and 50, the daily one is named.
  const struct {
    uint64_t daily;
    uint64_t weekly;
    uint64_t used;
    std::string refusal;  // empty: the question passes the budgets
  } cases[] = {
      {0, 0, 5000000, ""},
      {100, 0, 100, "daily token budget exhausted (100 / 100)" + daily_full},
      {100, 0, 99, ""},
      {0, 50, 50, "weekly token budget exhausted (50 / 50)" + weekly_full},
      {0, 50, 49, ""},
      {100, 50, 300, "daily token budget exhausted (300 / 100)" + daily_full},
      {1000, 50, 300, "weekly token budget exhausted (300 / 50)" + weekly_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.daily << "/" << c.weekly << " used " << c.used);
    McpSettings settings;
    settings.read_only = true;
    settings.daily_token_budget = c.daily;
    settings.weekly_token_budget = c.weekly;
    testing::ToolsFixture fixture(settings);
    // One entry booked now counts for the day and the week alike, so a single figure drives both
    // budgets: 300 passes a daily 1000 but not a weekly 50.
    record_usage(fixture.usage_ledger(), c.used, "ask_kb");
    auto outcome = fixture.tools().ask_kb(testing::ask_args("alpha owner"));
    ASSERT_FALSE(outcome.has_value());
    if (c.refusal.empty())
      EXPECT_TRUE(outcome.error().to_string().starts_with("could not open the engine"))
          << outcome.error().to_string();
    else
      EXPECT_EQ(outcome.error().to_string(), c.refusal);
  }
}

TEST(AskBudget, WithoutALedgerNothingIsChecked) {
  McpSettings settings;
  settings.read_only = true;
  settings.daily_token_budget = 10;
  testing::ToolsFixture fixture(settings);
  record_usage(fixture.usage_ledger(), 1000, "ask_kb");
  // The fixture's ledger holds 1000 against a limit of 10, which would refuse the question. These
  // tools are built without that ledger, so the question gets as far as the engine.
  EngineTools tools(fixture.config(), settings, std::nullopt, std::nullopt);
  auto outcome = tools.ask_kb(testing::ask_args("alpha owner"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().to_string().starts_with("could not open the engine"))
      << outcome.error().to_string();
}

}  // namespace
}  // namespace quillmere::mcp
