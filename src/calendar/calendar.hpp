// The wall clock and UTC calendar arithmetic on epoch milliseconds (proleptic Gregorian, no
// time zones). Years from -262143 to 262142 are representable; anything outside has no date.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::calendar {

inline constexpr int64_t kMsPerDay = 86'400'000;
inline constexpr int64_t kMinYear = -262'143;
inline constexpr int64_t kMaxYear = 262'142;

// Milliseconds since 1970-01-01 UTC on the system clock, now.
int64_t now_ms();

// A measured span in whole milliseconds, wide enough that no count overflows it.
using Milliseconds = std::chrono::duration<unsigned __int128, std::milli>;

// Whole milliseconds from `start` to now on the monotonic clock, the remainder dropped; zero
// if the clock went back.
Milliseconds milliseconds_since(std::chrono::steady_clock::time_point start);

// The span's count for JSON, which has no 128-bit integers: capped at the largest 64-bit value.
uint64_t saturated_count(Milliseconds span);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds truncated); the text
// of every time-stamp column, so text order is time order.
std::string now_rfc3339();

// One reading of the wall clock with its local time, for work whose every time (a note's
// name, its front matter, a log line) must come from the same instant.
struct ClockReading {
  std::chrono::system_clock::time_point instant;
  std::tm local{};  // `instant` in the local time zone

  static ClockReading now();
  static ClockReading at(std::chrono::system_clock::time_point instant);

  // strftime() of the local time, e.g. "%Y-%m-%d %H:%M:%S".
  std::string format(const char* pattern) const;
  // "%Y-%m-%d %H:%M:%S", as notes, append markers and the write log show it.
  std::string local_text() const { return format("%Y-%m-%d %H:%M:%S"); }
  // Milliseconds since 1970-01-01 UTC.
  int64_t unix_ms() const;
};

struct Date {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const Date&) const = default;
};

// The UTC date of an instant (milliseconds rounded towards negative infinity to days).
std::optional<Date> utc_date(int64_t epoch_ms);

// Midnight UTC of a valid date, or nothing when its year is not representable.
std::optional<int64_t> start_of_day_ms(const Date& date);

// "%Y-%m-%d" of the instant's UTC date, empty when it has none.
std::string format_date(int64_t epoch_ms);

// How strictly parse_date_text reads the numbers of a date text.
struct DateTextRules {
  size_t min_year_digits = 4;
  size_t max_year_digits = 4;
  size_t min_clock_digits = 2;       // of hours, minutes, seconds and offsets (at most 2)
  bool leap_second_as_59 = true;     // ":60" reads as 59 seconds, else as 60
  bool fraction_needs_digit = true;  // a "." must be followed by a digit
};

// Epoch milliseconds of a trimmed date text: "%Y-%m-%d" or "%Y/%m/%d" (midnight UTC plus
// `date_only_extra_ms`), an RFC 3339 date-time ("T" or "t", an optional fraction of which
// milliseconds count, "Z", "z" or an offset ±HH:MM), or "%Y-%m-%d %H:%M:%S" read as UTC.
// Months have one or two digits, days too. Nothing for any other text or a day that does
// not exist.
std::optional<int64_t> parse_date_text(std::string_view text, const DateTextRules& rules,
                                       int64_t date_only_extra_ms);

// RFC 3339 in UTC with whole seconds and "Z" (2024-05-01T08:30:00Z), empty when the
// instant has no date.
std::string format_rfc3339_seconds(int64_t epoch_ms);

}  // namespace quillmere::calendar
