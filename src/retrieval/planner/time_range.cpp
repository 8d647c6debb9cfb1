/*
 * Finds the period a question names and returns it in UTC milliseconds. read_time_range tries its
 * readings in a fixed order and the first match wins: an explicit year, relative years, relative
 * months, a counted recent span, then a bare word for "recent". Whole calendar periods go through
 * months_from, while the current year and the recent spans end at the present moment.
 */
#include <charconv>
#include <string>

#include "retrieval/planner/planner.hpp"
#include "retrieval/planner/rules.hpp"
#include "retrieval/text_rules.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval::planner {
namespace {

constexpr int64_t kRecentDefaultMs = 90 * calendar::kMsPerDay;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whole months from the first day of `first` up to the first day `months` later,
// minus one millisecond at the end.
std::optional<TimeRange> months_from(const calendar::Date& first, int32_t months) {
  auto next = shift_months(first, months);
  if (!next) return std::nullopt;
  auto since = calendar::start_of_day_ms(first);
  auto next_start = calendar::start_of_day_ms(*next);
  if (!since || !next_start) return std::nullopt;
  // Stepping back from the next start avoids any table of month lengths: one month from 2024-02-01
  // ends in the last millisecond of 29 February.
  return TimeRange{*since, *next_start - 1};
}

std::optional<TimeRange> whole_year(int64_t year) {
  return months_from({year, 1, 1}, 12);
}

// The first four-digit window of 1900..2999, read as that year or as a month of it (such
// years always lie inside the calendar).
std::optional<TimeRange> explicit_year(std::string_view q) {
  for (size_t i = 0; i + 4 <= q.size(); ++i) {
    // Four ASCII digits are four characters, so byte windows of digits are character windows.
    std::string_view window = q.substr(i, 4);
    bool digits = true;
    for (char c : window) digits = digits && is_ascii_digit(c);
    if (!digits) continue;
    int year = (window[0] - '0') * 1000 + (window[1] - '0') * 100 + (window[2] - '0') * 10 +
               (window[3] - '0');
    // The scan goes on after a window outside the range: in "12024" the window 1202 is passed over
    // and 2024 is taken.
    if (year < 1900 || year > 2999) continue;

    // This finds the window at `i` itself, since an equal window further left would already have
    // returned.
    size_t pos = q.find(window) + 4;
    while (pos < q.size()) {
      if (q[pos] == '-' || q[pos] == '/' || q[pos] == '.') {
        ++pos;
      } else if (q.substr(pos).starts_with("年")) {
        pos += std::string_view("年").size();
      } else {
        break;
      }
    }
    size_t end = pos;
    while (end < q.size() && is_ascii_digit(q[end])) ++end;
    uint32_t month = 0;
    auto [ptr, ec] = std::from_chars(q.data() + pos, q.data() + end, month);
    // 2024年3月 and 2024-03 both give March. Without digits after the year, or with a number outside
    // 1 to 12, the whole year is meant: "20240315" reads 0315 as 315 and falls back to 2024.
    if (end > pos && ec == std::errc() && month >= 1 && month <= 12)
      return months_from({year, month, 1}, 1);
    return whole_year(year);
  }
  return std::nullopt;
}

std::optional<int> numeral_value(char32_t cp) {
  switch (cp) {
    case U'一':
      return 1;
    case U'二':
    case U'两':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    default:
      return std::nullopt;
  }
}

// A leading run of Chinese numerals (一 … 九, 两, 十): 三 3, 十五 15, 二十 20, 三五 3.
std::optional<int64_t> chinese_number(const std::u32string& run) {
  size_t ten = run.find(U'十');
  // Without 十 only the first numeral counts.
  if (ten == std::u32string::npos) return numeral_value(run[0]);
  int64_t tens = 10;
  // Here run[0] stands before the first 十, and the caller admits only numerals and 十, so it has a
  // value.
  if (ten > 0) tens = 10 * *numeral_value(run[0]);
  if (ten + 1 == run.size()) return tens;
  auto units = numeral_value(run[ten + 1]);
  // A second 十 has no numeral value, so 十十 is not a number.
  if (!units) return std::nullopt;
  return tens + *units;
}

}  // namespace

std::optional<calendar::Date> shift_months(const calendar::Date& date, int32_t months) {
  // Months are counted from year 0 to carry across years: January 2024 with -1 gives 24287, which
  // is year 2023 and month 12.
  int64_t total = date.year * 12 + (static_cast<int64_t>(date.month) - 1) + months;
  // Integer division truncates toward zero, so negative totals need rounding down by hand: -1
  // becomes year -1, month 12, and the month stays within 1 to 12.
  int64_t year = total >= 0 ? total / 12 : -((-total + 11) / 12);
  auto month = static_cast<unsigned>(total - year * 12 + 1);
  if (year < calendar::kMinYear || year > calendar::kMaxYear) return std::nullopt;
  return calendar::Date{year, month, 1};
}

std::optional<TimeRange> month_range(const calendar::Date& today, int32_t offset) {
  auto start = shift_months(today, offset);
  if (!start) return std::nullopt;
  return months_from(*start, 1);
}

std::optional<int64_t> parse_recent_span(std::string_view text) {
  // 最近 is looked for first because it contains 近.
  size_t at = text.find("最近");
  std::string_view rest;
  if (at != std::string_view::npos) {
    rest = text.substr(at + std::string_view("最近").size());
  } else if ((at = text.find("近")) != std::string_view::npos) {
    rest = text.substr(at + std::string_view("近").size());
  } else {
    return std::nullopt;
  }

  int64_t number = 0;
  size_t after = 0;  // bytes of `rest` taken by the number
  if (!rest.empty() && is_ascii_digit(rest[0])) {
    while (after < rest.size() && is_ascii_digit(rest[after])) ++after;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + after, number);
    // A digit run too long for 64 bits is reported as an error here and names no span.
    if (ec != std::errc()) return std::nullopt;
  } else {
    std::u32string run;
    for (size_t pos = 0; pos < rest.size();) {
      char32_t cp = text::utf8::next(rest, pos);
      if (cp != U'十' && !numeral_value(cp)) break;
      run += cp;
      // `after` moves only past accepted numerals, so the unit text begins at the character that
      // ended the run.
      after = pos;
    }
    if (run.empty()) return std::nullopt;
    auto value = chinese_number(run);
    if (!value) return std::nullopt;
    number = *value;
  }
  if (number < 1 || number > 3650) return std::nullopt;

  std::string_view unit = rest.substr(after);
  // Three characters leave room for a measure word: 最近三个月 finds 月 behind 个 and gives 90, and 个星期
  // just fits.
  unit = text::utf8::leading_chars(unit, 3);
  if (contains(unit, "月")) return 30 * number;
  if (contains(unit, "周") || contains(unit, "星期")) return 7 * number;
  if (contains(unit, "年")) return 365 * number;
  if (contains(unit, "天") || contains(unit, "日")) return number;
  return std::nullopt;
}

std::optional<TimeRange> read_time_range(std::string_view q, int64_t now_ms) {
  auto today = calendar::utc_date(now_ms);
  if (!today) return std::nullopt;
  if (auto year = explicit_year(q)) return year;
  if (contains(q, "前年")) return whole_year(today->year - 2);
  if (contains(q, "去年") || contains(q, "上一年")) return whole_year(today->year - 1);
  if (contains(q, "今年") || contains(q, "本年")) {
    auto since = calendar::start_of_day_ms({today->year, 1, 1});
    if (!since) return std::nullopt;
    // The current year ends now, not on 31 December.
    return TimeRange{*since, now_ms};
  }
  if (contains(q, "上个月") || contains(q, "上月")) return month_range(*today, -1);
  if (contains(q, "这个月") || contains(q, "本月")) return month_range(*today, 0);
  // This has to precede the bare 最近 test below, which would turn 最近两周 into 90 days instead of 14.
  if (auto days = parse_recent_span(q))
    return TimeRange{now_ms - *days * calendar::kMsPerDay, now_ms};
  if (contains(q, "最近") || contains(q, "近期") || contains(q, "这几天") ||
      contains(q, "这几个月"))
    return TimeRange{now_ms - kRecentDefaultMs, now_ms};
  return std::nullopt;
}

}  // namespace quillmere::retrieval::planner
