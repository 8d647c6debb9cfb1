/*
 * Checks the usage ledger and the audit log, both kept as files with one JSON record per line. The
 * ledger tests write records by hand or through record_usage, then read the sums back with
 * usage_totals and usage_by_hour. Records count by their day and week keys, so most tests take
 * today's keys from usage_period_keys first. The trimming tests depend on exact line counts, and
 * the audit test has several threads append to one file.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <thread>

#include "mcp/audit.hpp"
#include "mcp/usage_ledger.hpp"
#include "support/local_clock.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::mcp {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Only text ended by a line feed counts; a last piece without one is dropped, and a carriage
// return stays in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

// A record of today and this week with `tokens` as written, and its line feed.
std::string todays_record(std::string_view tokens) {
  // The tokens go in as unquoted text, so a test can write any number; doubled braces are fmt's
  // way to print one.
  const auto [day, week] = usage_period_keys();
  return fmt::format(R"({{"day":"{}","tokens":{},"week":"{}"}})"
                     "\n",
                     day, tokens, week);
}

TEST(UsageLedger, WeekKeysAtYearEdges) {
  // An ISO week starts on Monday and belongs to the year of its Thursday. 30 December 2024 is a
  // Monday whose Thursday is 2 January 2025, so its week is 2025-W01 while the day key keeps 2024.
  // 1 January 2027 is a Friday and still falls in 2026-W53.
  EXPECT_EQ(period_keys_of(2024, 12, 29).second, "2024-W52");
  EXPECT_EQ(period_keys_of(2024, 12, 30),
            (std::pair<std::string, std::string>{"2024-12-30", "2025-W01"}));
  EXPECT_EQ(period_keys_of(2021, 1, 3).second, "2020-W53");
  EXPECT_EQ(period_keys_of(2021, 1, 4).second, "2021-W01");
  EXPECT_EQ(period_keys_of(2027, 1, 1).second, "2026-W53");
}

TEST(UsageLedger, TotalsAndHours) {
  TempDir dir;
  const auto [day, week] = usage_period_keys();
  std::string ledger;
  ledger +=
      fmt::format(R"({{"at":"{} 03:00:00","day":"{}","tokens":100,"tool":"ask_kb","week":"{}"}})"
                  "\r\n",
                  day, day, week);
  // A record whose time cannot be read, like this one or hour 25 below, counts in the totals but
  // in no hour.
  ledger += fmt::format(R"({{"at":"x","day":"{}","tokens":5,"week":"{}"}})"
                        "\n",
                        day, week);
  ledger += fmt::format(R"({{"at":"{} 25:00:00","day":"{}","tokens":7,"week":"{}"}})"
                        "\n",
                        day, day, week);
  // Day and week are matched separately: this record adds to the week only.
  ledger += fmt::format(R"({{"day":"1999-01-01","tokens":1000,"week":"{}"}})"
                        "\n",
                        week);
  // Neither 12.0 nor the negative count below is a whole, non-negative number, so both add
  // nothing.
  ledger += fmt::format(R"({{"day":"{}","tokens":12.0}})"
                        "\n",
                        day);
  ledger += fmt::format(R"({{"day":"{}","tokens":-5}})"
                        "\n",
                        day);
  ledger += "not json\n\n[1]\n";
  write_file(dir / "u.jsonl", ledger);
  const UsageLedger l{dir / "u.jsonl", 1000, 0};
  const BudgetStatus s = usage_totals(l);
  // Today is 100 + 5 + 7 = 112, and the week adds the 1000 of the record with the old day.
  EXPECT_EQ(s.used_today, 112u);
  EXPECT_EQ(s.used_week, 1112u);
  EXPECT_EQ(s.daily_limit, 1000u);
  const auto hours = usage_by_hour(l);
  EXPECT_EQ(hours[3], 100u);
  uint64_t sum = 0;
  for (uint64_t h : hours) sum += h;
  EXPECT_EQ(sum, 100u);

  // A missing ledger reads as nothing spent, not as an error.
  EXPECT_EQ(usage_totals({dir / "missing.jsonl", 1, 2}).used_today, 0u);
  write_file(dir / "bad.jsonl", "\xFF\n");
  EXPECT_EQ(usage_totals({dir / "bad.jsonl", 1, 2}).used_week, 0u);
}

// The last instant of a Sunday: the record's time, day and ISO week all belong to it, never
// half to the next day.
TEST(UsageLedger, ARecordsTimeAndKeysComeFromOneReading) {
  TempDir dir;
  // One millisecond later it is Monday, 2026-12-28 in 2026-W53, so a second look at the clock
  // could mix the keys.
  const auto reading = quillmere::testing::local_clock_reading(2026, 12, 27, 23, 59, 59, 999);
  record_usage(dir / "u.jsonl", 3, "ask_kb", reading);
  const Json record = Json::parse(read_file(dir / "u.jsonl"));
  EXPECT_EQ(record["at"], "2026-12-27 23:59:59");
  EXPECT_EQ(record["day"], "2026-12-27");
  EXPECT_EQ(record["week"], "2026-W52");
}

TEST(UsageLedger, SaturatingSums) {
  TempDir dir;
  // The largest 64-bit value, written twice: a plain sum would wrap around, so the total must stop
  // at the maximum.
  const std::string line = todays_record("18446744073709551615");
  write_file(dir / "u.jsonl", line + line);
  EXPECT_EQ(usage_totals({dir / "u.jsonl", 0, 0}).used_today, UINT64_MAX);
}

TEST(UsageLedger, BudgetRule) {
  // The values are the daily limit, the weekly limit, today's use and the week's use. A limit of 0
  // means no limit, so 5000 in the week is no refusal here.
  EXPECT_FALSE(budget_refusal({1000, 0, 999, 5000}));
  // Both budgets are spent in this case, and the daily one is reported.
  EXPECT_EQ(
      budget_refusal({1000, 10, 1000, 10000}),
      "daily token budget exhausted (1000 / 1000). The breaker is active; it resets tomorrow. "
      "Raise daily_token_budget in mcp.json if you really need more");
  EXPECT_EQ(
      budget_refusal({0, 10, 5000, 10}),
      "weekly token budget exhausted (10 / 10). The breaker is active; it resets next Monday. "
      "Raise weekly_token_budget in mcp.json if you really need more");
  EXPECT_FALSE(budget_refusal({0, 0, UINT64_MAX, UINT64_MAX}));
}

TEST(UsageLedger, RecordingTrimsPastThreeThousandLines) {
  TempDir dir;
  const auto path = dir / "sub/mcp-usage.jsonl";
  // The folder `sub` does not exist yet; recording creates it.
  record_usage(path, 5, "ask_kb");
  const std::string first = read_file(path);
  EXPECT_TRUE(first.starts_with(R"({"at":")"));
  EXPECT_NE(first.find(R"(,"tokens":5,"tool":"ask_kb","week":")"), std::string::npos);

  std::string ledger;
  for (int i = 0; i < 2997; ++i) ledger += fmt::format("line {}\r\n", i);
  ledger += "\n  \n";
  write_file(path, read_file(path) + ledger);  // 2998 non-blank lines
  record_usage(path, 1, "ask_kb");             // 2999
  record_usage(path, 1, "ask_kb");             // 3000: no trim yet
  // The 3000 non-blank lines and the two blank ones are all still there.
  EXPECT_EQ(lines_of(read_file(path)).size(), 3002u);
  record_usage(path, 1, "ask_kb");  // 3001: trimmed to 1500 and the first record's fold
  const auto kept = lines_of(read_file(path));
  ASSERT_EQ(kept.size(), 1501u);
  EXPECT_EQ(Json::parse(kept[0])["tokens"], 5);
  EXPECT_EQ(kept[1], "line 1500");
  EXPECT_TRUE(kept.back().starts_with(R"({"at":")"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sub/mcp-usage.tmp"));
}

// A line that is not UTF-8 is one bad line: the others still count.
TEST(UsageLedger, ABadLineIsSkippedAndTheRestCounts) {
  TempDir dir;
  const std::string good = todays_record("100");
  // The first bad line looks like a record but has an invalid byte in its day; its 7 tokens must
  // not count.
  write_file(dir / "u.jsonl", good + "{\"day\":\"\xFF\",\"tokens\":7}\n\xC3\x28\n" + good);
  const BudgetStatus s = usage_totals({dir / "u.jsonl", 0, 0});
  EXPECT_EQ(s.used_today, 200u);
  EXPECT_EQ(s.used_week, 200u);
}

// Cutting the ledger back keeps what today and this week have spent, and the hours of
// today, by folding the dropped records that still count into sums.
TEST(UsageLedger, ATrimKeepsTheTotalsOfTodayAndThisWeek) {
  TempDir dir;
  const auto path = dir / "mcp-usage.jsonl";
  const auto [day, week] = usage_period_keys();
  std::string ledger;
  // Hours 0, 1 and 2 take turns and each amount differs, so a record lost or booked to the wrong
  // hour would show in the sums.
  for (int i = 0; i < 1600; ++i)
    ledger += fmt::format(
        R"({{"at":"{} {:02}:10:00","day":"{}","tokens":{},"tool":"ask_kb","week":"{}"}})"
        "\n",
        day, i % 3, day, 1000 + i, week);
  // These count for the week only; the 300 after them have an old day and no week, and the last
  // 900 are not JSON.
  for (int i = 0; i < 200; ++i)
    ledger += fmt::format(R"({{"at":"x","day":"1999-01-01","tokens":3,"week":"{}"}})"
                          "\n",
                          week);
  for (int i = 0; i < 300; ++i) ledger += "{\"day\":\"1999-01-01\",\"tokens\":50}\n";
  for (int i = 0; i < 900; ++i) ledger += fmt::format("line {}\n", i);
  write_file(path, ledger);  // 3000 lines
  const UsageLedger l{path, 0, 0};
  const BudgetStatus before = usage_totals(l);
  const auto hours_before = usage_by_hour(l);

  record_usage(path, 1, "ask_kb");  // 3001: trimmed
  const auto kept = lines_of(read_file(path));
  // The newest 1500 lines hold only 99 of today's 1600 hand-written records. The other 1501 must
  // be merged into a few sums, not carried over one by one.
  EXPECT_LT(kept.size(), 1600u);
  const BudgetStatus after = usage_totals(l);
  EXPECT_EQ(after.used_today, before.used_today + 1);
  EXPECT_EQ(after.used_week, before.used_week + 1);
  auto hours_after = usage_by_hour(l);
  // The record that set off the trim added one token to the current hour; taking it off makes the
  // two tables comparable.
  hours_after[size_t(calendar::ClockReading::now().local.tm_hour)] -= 1;
  EXPECT_EQ(hours_after, hours_before);
}

TEST(AuditLog, OneWholeLinePerCall) {
  TempDir dir;
  const auto path = dir / "deep/folder/audit.jsonl";
  AuditEntry entry{"search_kb", "say \"hi\"\nthere", calendar::Milliseconds(412), true};
  write_audit_line(path, entry);
  const std::string text = read_file(path);
  EXPECT_EQ(text.substr(0, 7), R"({"at":")");
  // The opening `{"at":"` takes 7 characters, the time 19 and its closing quote 1, so the fixed
  // part starts at 27. The line feed inside the detail is escaped, which keeps the record on one
  // line.
  EXPECT_EQ(text.substr(27),
            R"(,"detail":"say \"hi\"\nthere","elapsed_ms":412,"ok":true,"tool":"search_kb"})"
            "\n");

  // A folder in the file's place: nothing is written, nothing fails.
  std::filesystem::create_directories(dir / "taken");
  write_audit_line(dir / "taken", entry);

  // Eight threads append long records to the same file at once; pieces mixed into one another
  // would break the line count or the JSON.
  std::vector<std::jthread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        write_audit_line(dir / "many.jsonl",
                         AuditEntry{"t" + std::to_string(t), std::string(3000, 'x'),
                                    calendar::Milliseconds(0), false});
    });
  // Destroying a jthread joins it, so all 8 * 50 = 400 lines are written before the file is read.
  writers.clear();
  const auto lines = lines_of(read_file(dir / "many.jsonl"));
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) EXPECT_TRUE(Json::accept(line));
}

}  // namespace
}  // namespace quillmere::mcp
