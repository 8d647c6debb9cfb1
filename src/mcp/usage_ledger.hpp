// The token usage ledger (mcp-usage.jsonl) with its daily and weekly budgets.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "calendar/calendar.hpp"
#include "mcp/json_text.hpp"

namespace quillmere::mcp {

struct UsageLedger {
  std::filesystem::path path;
  uint64_t daily_limit = 0;   // 0 = unlimited
  uint64_t weekly_limit = 0;  // 0 = unlimited
};

struct BudgetStatus {
  uint64_t daily_limit = 0;
  uint64_t weekly_limit = 0;
  uint64_t used_today = 0;
  uint64_t used_week = 0;

  // The four figures plus `daily_left` / `weekly_left`: what is left of each limit, floored
  // at 0, or null for an unlimited (0) limit.
  Json to_json() const;
};

// (day key "%Y-%m-%d", ISO week key "%G-W%V") of a local calendar date.
std::pair<std::string, std::string> period_keys_of(int year, unsigned month, unsigned day);
// The keys of a clock reading's local date.
std::pair<std::string, std::string> usage_period_keys(
    const calendar::ClockReading& reading = calendar::ClockReading::now());

// Appends one record, its time and its day and week keys all from the one reading `at`;
// past 3000 non-blank lines the file is cut to its newest 1500 through a temporary file.
// Never fails towards the caller.
void record_usage(const std::filesystem::path& path, uint64_t tokens, std::string_view tool,
                  const calendar::ClockReading& at = calendar::ClockReading::now());

// The hour that bytes 11 and 12 of a "%Y-%m-%d %H:%M:%S" time give: two ASCII digits, or
// "+" and one digit, of at most 23. Nothing for anything else.
std::optional<unsigned> hour_of_timestamp(std::string_view at);

BudgetStatus usage_totals(const UsageLedger& ledger);
std::array<uint64_t, 24> usage_by_hour(const UsageLedger& ledger);

// The refusal text when a budget is used up (daily first), else nothing.
std::optional<std::string> budget_refusal(const BudgetStatus& status);

}  // namespace quillmere::mcp
