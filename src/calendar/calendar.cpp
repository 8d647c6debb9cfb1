#include "calendar/calendar.hpp"

#include <chrono>

#include <fmt/format.h>

namespace quillmere::calendar {
namespace {

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (month <= 2), month, day};
}

bool representable(int64_t year) {
  return year >= kMinYear && year <= kMaxYear;
}

std::string format_year(int64_t year) {
  return year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
}

}  // namespace

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<Date> utc_date(int64_t epoch_ms) {
  Date date = civil_from_days(floor_div(epoch_ms, kMsPerDay));
  if (!representable(date.year)) return std::nullopt;
  return date;
}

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
  const int64_t second_of_day = floor_div(epoch_ms, 1000) - floor_div(epoch_ms, kMsPerDay) * 86400;
  return fmt::format("{}T{:02}:{:02}:{:02}Z", format_date(epoch_ms), second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace quillmere::calendar
