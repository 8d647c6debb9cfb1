/*
 * Converts between epoch milliseconds, proleptic Gregorian dates and date texts, and reads the
 * system and steady clocks. Dates pass through a count of days from 1970-01-01: days_from_civil
 * and civil_from_days are each other's inverse, and start_of_day_ms and utc_date add the year
 * range check to them. For parsing, each accepted form runs its own DateCursor from the start of
 * the text and yields a value only if it consumed all of it, so parse_date_text can simply try one
 * form after another.
 */
#include "calendar/calendar.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

namespace quillmere::calendar {
namespace {

// Rounds towards negative infinity, where plain division truncates towards zero, so that instants
// before 1970 fall in the right day: floor_div(-1, 86400000) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  y -= m <= 2;
  // The calendar repeats every 400 years (146097 days). Rounding down keeps yoe in 0..399 for
  // negative years too.
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
  // March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself era is 4 and doe
  // 135080, and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

Date civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: 146096 - 100 + 4 - 1 still gives year 399, where without it the result would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so their civil year is one higher.
  return Date{yoe + era * 400 + (month <= 2), month, day};
}

bool representable(int64_t year) {
  return year >= kMinYear && year <= kMaxYear;
}

// Outside 0..9999 the year carries a sign: 10000 becomes "+10000" and -5 becomes "-0005".
std::string format_year(int64_t year) {
  return year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
}

// A cursor over a date text; every reading must consume the whole text.
class DateCursor {
 public:
  explicit DateCursor(std::string_view s) : s_(s) {}

  bool done() const { return pos_ == s_.size(); }
  // Moves on only when the character matches, so a caller can try another one at the same place.
  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_either(char a, char b) { return take(a) || take(b); }
  // `min_digits` to `max_digits` ASCII digits.
  std::optional<int64_t> number(size_t min_digits, size_t max_digits) {
    // Stops after `max_digits` even if more digits follow; the next take() or done() then rejects
    // them. With four at most, "20240-01-01" reads 2024 and fails at the separator.
    size_t n = 0;
    int64_t value = 0;
    while (pos_ < s_.size() && n < max_digits && is_digit(s_[pos_])) {
      value = value * 10 + (s_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    return value;
  }
  // The digits of a fraction as milliseconds (further digits are read and ignored), or
  // nothing without a digit.
  std::optional<int64_t> fraction_ms() {
    int64_t ms = 0;
    size_t digits = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      if (digits < 3) ms = ms * 10 + (s_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions up: ".5" is 500 ms and ".05" is 50 ms.
    for (; digits < 3; ++digits) ms *= 10;
    return ms;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view s_;
  size_t pos_ = 0;
};

// Midnight UTC of year-month-day read with `separator`, when that day exists.
std::optional<int64_t> read_day(DateCursor& c, char separator, const DateTextRules& rules) {
  auto year = c.number(rules.min_year_digits, rules.max_year_digits);
  if (!year || !c.take(separator)) return std::nullopt;
  auto month = c.number(1, 2);
  if (!month || !c.take(separator)) return std::nullopt;
  auto day = c.number(1, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  const Date date{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
  // Going to days and back exposes dates that do not exist: 2023-02-30 comes back as 2023-03-02.
  auto ms = start_of_day_ms(date);
  // A day past the month's end would land in the next month.
  if (!ms || utc_date(*ms) != date) return std::nullopt;
  return ms;
}

// HH:MM:SS as milliseconds since midnight.
std::optional<int64_t> read_clock(DateCursor& c, const DateTextRules& rules) {
  auto hour = c.number(rules.min_clock_digits, 2);
  if (!hour || !c.take(':')) return std::nullopt;
  auto minute = c.number(rules.min_clock_digits, 2);
  if (!minute || !c.take(':')) return std::nullopt;
  auto second = c.number(rules.min_clock_digits, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // Without this rule 23:59:60 adds a full 60 seconds and becomes midnight of the next day.
  if (rules.leap_second_as_59) second = std::min<int64_t>(*second, 59);
  return ((*hour * 60 + *minute) * 60 + *second) * 1000;
}

std::optional<int64_t> date_only(std::string_view text, char separator, const DateTextRules& rules,
                                 int64_t extra_ms) {
  DateCursor c(text);
  auto day = read_day(c, separator, rules);
  if (!day || !c.done()) return std::nullopt;
  return *day + extra_ms;
}

std::optional<int64_t> rfc3339(std::string_view text, const DateTextRules& rules) {
  DateCursor c(text);
  auto day = read_day(c, '-', rules);
  if (!day || !c.take_either('T', 't')) return std::nullopt;
  auto clock = read_clock(c, rules);
  if (!clock) return std::nullopt;
  int64_t ms = *day + *clock;
  if (c.take('.')) {
    auto fraction = c.fraction_ms();
    if (!fraction && rules.fraction_needs_digit) return std::nullopt;
    ms += fraction.value_or(0);
  }
  if (c.take_either('Z', 'z')) return c.done() ? std::optional(ms) : std::nullopt;
  // A date-time without "Z" or an offset is rejected, since its instant would be unknown.
  const int64_t sign = c.take('+') ? 1 : (c.take('-') ? -1 : 0);
  if (sign == 0) return std::nullopt;
  auto hours = c.number(rules.min_clock_digits, 2);
  if (!hours || !c.take(':')) return std::nullopt;
  auto minutes = c.number(rules.min_clock_digits, 2);
  if (!minutes || !c.done() || *hours > 23 || *minutes > 59) return std::nullopt;
  // Local time is ahead of UTC by a positive offset, so it is subtracted: 08:30:00+02:00 is
  // 06:30:00Z.
  return ms - sign * (*hours * 60 + *minutes) * 60'000;
}

std::optional<int64_t> date_and_clock(std::string_view text, const DateTextRules& rules) {
  DateCursor c(text);
  auto day = read_day(c, '-', rules);
  if (!day || !c.take(' ')) return std::nullopt;
  auto clock = read_clock(c, rules);
  if (!clock || !c.done()) return std::nullopt;
  return *day + *clock;
}

}  // namespace

ClockReading ClockReading::now() {
  return at(std::chrono::system_clock::now());
}

ClockReading ClockReading::at(std::chrono::system_clock::time_point instant) {
  ClockReading reading{instant, {}};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  // localtime_r fills the caller's own struct, so threads do not share localtime's static buffer.
  localtime_r(&seconds, &reading.local);
  return reading;
}

std::string ClockReading::format(const char* pattern) const {
  char buffer[64];
  // strftime returns 0 when the text and its terminator do not fit the buffer, and the result is
  // then an empty string.
  const size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}

int64_t ClockReading::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}

std::string now_rfc3339() {
  using namespace std::chrono;
  // Floor, not truncation toward zero, so a clock before 1970 still gives a valid stamp.
  auto now = floor<milliseconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day date{day};
  hh_mm_ss time{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<Date> utc_date(int64_t epoch_ms) {
  Date date = civil_from_days(floor_div(epoch_ms, kMsPerDay));
  if (!representable(date.year)) return std::nullopt;
  return date;
}

// Checks only the year. read_day relies on a day past the month's end being counted on into the
// next month.
std::optional<int64_t> start_of_day_ms(const Date& date) {
  if (!representable(date.year)) return std::nullopt;
  return days_from_civil(date.year, date.month, date.day) * kMsPerDay;
}

std::string format_date(int64_t epoch_ms) {
  auto date = utc_date(epoch_ms);
  if (!date) return {};
  return fmt::format("{}-{:02}-{:02}", format_year(date->year), date->month, date->day);
}

std::string format_rfc3339_seconds(int64_t epoch_ms) {
  auto date = utc_date(epoch_ms);
  if (!date) return {};
  // Both divisions round down, so the difference stays in 0..86399: for -1 ms it is -1 + 86400 =
  // 86399, shown as 23:59:59.
  const int64_t second_of_day = floor_div(epoch_ms, 1000) - floor_div(epoch_ms, kMsPerDay) * 86400;
  return fmt::format("{}T{:02}:{:02}:{:02}Z", format_date(epoch_ms), second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60);
}

// At most one form can match a given text, so the order of the attempts does not change the
// result. The extra milliseconds apply to the two date-only forms alone.
std::optional<int64_t> parse_date_text(std::string_view text, const DateTextRules& rules,
                                       int64_t date_only_extra_ms) {
  if (auto ms = date_only(text, '-', rules, date_only_extra_ms)) return ms;
  if (auto ms = date_only(text, '/', rules, date_only_extra_ms)) return ms;
  if (auto ms = rfc3339(text, rules)) return ms;
  return date_and_clock(text, rules);
}

Milliseconds milliseconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The count below is unsigned, so a negative span must stop here or it would turn into a huge
  // one.
  if (elapsed.count() <= 0) return Milliseconds::zero();
  return Milliseconds(static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

uint64_t saturated_count(Milliseconds span) {
  constexpr auto kMax = std::numeric_limits<uint64_t>::max();
  // Compared in 128 bits before narrowing; a bare cast would turn 2^64 into 0.
  return span.count() > kMax ? kMax : static_cast<uint64_t>(span.count());
}

}  // namespace quillmere::calendar
