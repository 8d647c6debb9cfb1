/*
 * Keeps token use as one JSON object per line and works out budget figures from those lines.
 * record_usage appends a line and then lets trim_ledger shorten a long file, both under the log
 * file lock. usage_totals and usage_by_hour keep no running sums: they reread the file on each
 * call and pick records by the day and week keys stored in them. budget_refusal then judges the
 * totals. Lines that do not parse and tokens that are not usable numbers count as nothing, so one
 * damaged line does not stop the reading.
 */
#include "mcp/usage_ledger.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "files/files.hpp"
#include "mcp/json_text.hpp"
#include "mcp/log_files.hpp"
#include "text/compact_json.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;

// The distance between the two numbers keeps trims rare: after one, the file holds 1500 copied
// lines plus the folded ones, so the next append does not normally rewrite it again.
constexpr size_t kTrimAbove = 3000;
constexpr size_t kKeepAfterTrim = 1500;

std::optional<std::string> read_ledger(const fs::path& path) {
  auto content = files::read_whole_file(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

// Lines split at line feeds (a carriage return before one dropped), blank ones skipped.
std::vector<std::string_view> non_blank_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // `next` is fixed before `end` is changed, so a last line without a line feed still ends the
    // loop.
    const size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    // Only a carriage return that stands before a line feed is dropped; one at the very end of the
    // content stays.
    if (end < content.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (!text::is_blank(line)) lines.push_back(line);
    start = next;
  }
  return lines;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Comparing with max - b cannot wrap, while testing a + b could. With a = max - 1 and b = 2 the
  // test is max - 1 > max - 2, so the result stays at max.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t tokens_of(const Json& record) {
  auto it = record.find("tokens");
  if (it == record.end()) return 0;
  // A negative, fractional or non-numeric value falls back to 0 like a missing one.
  return non_negative_integer(*it).value_or(0);
}

bool member_equals(const Json& record, const char* key, const std::string& value) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The line as a JSON object, or null when it is not one (a line that is not UTF-8 is not).
Json record_of(std::string_view line) {
  if (!text::utf8::is_valid(line)) return Json();
  // With exceptions turned off, a parse error gives a discarded value, which is not an object and
  // so becomes null below.
  Json record = Json::parse(line.begin(), line.end(), nullptr, false);
  return record.is_object() ? record : Json();
}

// Every ledger line that parses as a JSON object; the others are skipped one by one.
template <class Visit>
void for_each_record(const fs::path& path, Visit visit) {
  auto content = read_ledger(path);
  // A ledger that cannot be read, such as one not yet created, counts as no use at all.
  if (!content) return;
  for (std::string_view line : non_blank_lines(*content)) {
    const Json record = record_of(line);
    if (record.is_object()) visit(record);
  }
}

std::string string_member(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The records of `lines` that still count today or this week, summed into one record per
// day, week, hour and tool, so that a trim keeps the totals and the hourly view.
std::vector<std::string> folded_records(const std::vector<std::string_view>& lines,
                                        const std::string& day, const std::string& week) {
  std::map<std::array<std::string, 4>, uint64_t> sums;
  for (std::string_view line : lines) {
    const Json record = record_of(line);
    if (!record.is_object()) continue;
    // A record from earlier in the week still counts for the weekly total. It keeps its own day in
    // the key, so folding never moves its tokens into today.
    const bool counts = member_equals(record, "day", day) || member_equals(record, "week", week);
    const uint64_t tokens = tokens_of(record);
    if (!counts || tokens == 0) continue;
    const std::string at = string_member(record, "at");
    // A time ending in 15:42:10 becomes 15:00:00 of the same date. A record without a usable hour
    // gets an empty time: it stays in the totals and is absent from the hourly view.
    const std::string hour = hour_of_timestamp(at) ? at.substr(0, 13) + ":00:00" : std::string();
    const std::array<std::string, 4> key = {hour, string_member(record, "day"),
                                            string_member(record, "week"),
                                            string_member(record, "tool")};
    // Records of 300 and 200 tokens with the same four key parts become one of 500. The result has
    // the shape of an ordinary record, so a later trim can fold it again.
    sums[key] = saturating_add(sums[key], tokens);
  }
  std::vector<std::string> records;
  for (const auto& [key, tokens] : sums)
    records.push_back(text::to_compact_json(Json{
        {"at", key[0]}, {"day", key[1]}, {"week", key[2]}, {"tool", key[3]}, {"tokens", tokens}}));
  return records;
}

// The caller must hold the log file lock, since a line appended between the read and the
// replacement would be lost. A failed replacement is ignored.
void trim_ledger(const fs::path& path, const std::string& day, const std::string& week) {
  auto content = read_ledger(path);
  if (!content) return;
  const auto lines = non_blank_lines(*content);
  if (lines.size() <= kTrimAbove) return;
  fs::path temporary = path;
  temporary.replace_extension("tmp");
  // With 3001 lines, the first 1501 are folded and the last 1500 are copied unchanged. The folded
  // records are written first, so the older use stays at the front, where the next trim looks for
  // it.
  const size_t first_kept = lines.size() - kKeepAfterTrim;
  std::string kept;
  for (const std::string& folded :
       folded_records({lines.begin(), lines.begin() + first_kept}, day, week)) {
    kept.append(folded);
    kept.push_back('\n');
  }
  for (size_t i = first_kept; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept.push_back('\n');
  }
  (void)files::replace_file(path, temporary, kept);
}

}  // namespace

std::pair<std::string, std::string> period_keys_of(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const sys_days date{
      year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)}};
  const unsigned iso_weekday = weekday(date).iso_encoding();  // Monday 1 .. Sunday 7
  // An ISO week belongs to the year its Thursday falls in. If 1 January is a Friday after a
  // 365-day year, 4 - 5 steps back to 31 December; that is 364 days after the old year's first
  // day, and 364 / 7 + 1 gives week 53 of the old year.
  const sys_days thursday = date + days(4 - int(iso_weekday));
  const int iso_year = int(year_month_day(thursday).year());
  const sys_days first_day{std::chrono::year(iso_year) / January / 1};
  const int week = int((thursday - first_day).count() / 7) + 1;
  return {fmt::format("{:04}-{:02}-{:02}", year, month, day),
          fmt::format("{}-W{:02}", iso_year, week)};
}

std::pair<std::string, std::string> usage_period_keys(const calendar::ClockReading& reading) {
  const std::tm& local = reading.local;
  // std::tm counts years from 1900 and months from 0.
  return period_keys_of(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
}

void record_usage(const fs::path& path, uint64_t tokens, std::string_view tool,
                  const calendar::ClockReading& at) {
  auto [day, week] = usage_period_keys(at);
  const Json record = {{"at", at.local_text()},
                       {"day", day},
                       {"week", week},
                       {"tool", std::string(tool)},
                       {"tokens", tokens}};
  // One lock spans the append and the trim, so writers that take it cannot add a line the trim
  // would drop.
  std::lock_guard guard(log_file_lock());
  // After a failed append there is nothing new to make room for, so the trim is left out.
  if (!append_line(path, text::to_compact_json(record))) return;
  trim_ledger(path, day, week);
}

std::optional<unsigned> hour_of_timestamp(std::string_view at) {
  if (at.size() < 13) return std::nullopt;
  const char h1 = at[11];
  const char h2 = at[12];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Only these two bytes are checked; the rest of the text may be anything.
  if (!digit(h2) || !(digit(h1) || h1 == '+')) return std::nullopt;
  const unsigned hour = h1 == '+' ? unsigned(h2 - '0') : unsigned((h1 - '0') * 10 + (h2 - '0'));
  // usage_by_hour uses the result as an index into 24 slots, so 24 and above must not get through.
  if (hour > 23) return std::nullopt;
  return hour;
}

BudgetStatus usage_totals(const UsageLedger& ledger) {
  BudgetStatus status{ledger.daily_limit, ledger.weekly_limit, 0, 0};
  // Both keys come from a single clock reading, so they describe the same date even around
  // midnight.
  const auto [day, week] = usage_period_keys();
  for_each_record(ledger.path, [&](const Json& record) {
    const uint64_t tokens = tokens_of(record);
    // The two tests are independent: a record of today normally adds to both sums, one from
    // earlier this week only to the second.
    if (member_equals(record, "day", day))
      status.used_today = saturating_add(status.used_today, tokens);
    if (member_equals(record, "week", week))
      status.used_week = saturating_add(status.used_week, tokens);
  });
  return status;
}

std::array<uint64_t, 24> usage_by_hour(const UsageLedger& ledger) {
  std::array<uint64_t, 24> hours{};
  const std::string day = usage_period_keys().first;
  for_each_record(ledger.path, [&](const Json& record) {
    if (!member_equals(record, "day", day)) return;
    auto at = record.find("at");
    // Records without a usable time are left out, so the 24 slots can add up to less than
    // `used_today`.
    if (at == record.end() || !at->is_string()) return;
    auto hour = hour_of_timestamp(at->get_ref<const std::string&>());
    if (!hour) return;
    hours[*hour] = saturating_add(hours[*hour], tokens_of(record));
  });
  return hours;
}

Json BudgetStatus::to_json() const {
  const auto left = [](uint64_t limit, uint64_t used) -> Json {
    if (limit == 0) return nullptr;
    // The comparison comes first because the unsigned subtraction would wrap: a limit of 100 with
    // 130 used gives 0.
    return used >= limit ? uint64_t{0} : limit - used;
  };
  return {{"daily_left", left(daily_limit, used_today)},
          {"daily_limit", daily_limit},
          {"used_today", used_today},
          {"used_week", used_week},
          {"weekly_left", left(weekly_limit, used_week)},
          {"weekly_limit", weekly_limit}};
}

std::optional<std::string> budget_refusal(const BudgetStatus& s) {
  // Reaching the limit exactly already refuses, and a limit of 0 never does.
  if (s.daily_limit != 0 && s.used_today >= s.daily_limit)
    return fmt::format(
        "daily token budget exhausted ({} / {}). The breaker is active; it resets tomorrow. "
        "Raise daily_token_budget in mcp.json if you really need more",
        s.used_today, s.daily_limit);
  if (s.weekly_limit != 0 && s.used_week >= s.weekly_limit)
    return fmt::format(
        "weekly token budget exhausted ({} / {}). The breaker is active; it resets next Monday. "
        "Raise weekly_token_budget in mcp.json if you really need more",
        s.used_week, s.weekly_limit);
  return std::nullopt;
}

}  // namespace quillmere::mcp
