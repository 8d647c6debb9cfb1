// The wall clock and UTC calendar arithmetic on epoch milliseconds (proleptic Gregorian, no
// time zones). Years from -262143 to 262142 are representable; anything outside has no date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::calendar {

inline constexpr int64_t kMsPerDay = 86'400'000;
inline constexpr int64_t kMinYear = -262'143;
inline constexpr int64_t kMaxYear = 262'142;

// Milliseconds since 1970-01-01 UTC on the system clock, now.
int64_t now_ms();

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

// RFC 3339 in UTC with whole seconds and "Z" (2024-05-01T08:30:00Z), empty when the
// instant has no date.
std::string format_rfc3339_seconds(int64_t epoch_ms);

}  // namespace quillmere::calendar
