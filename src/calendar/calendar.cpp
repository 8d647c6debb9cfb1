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

ClockReading ClockReading::now() {
  return at(std::chrono::system_clock::now());
}

ClockReading ClockReading::at(std::chrono::system_clock::time_point instant) {
  ClockReading reading{instant, {}};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  localtime_r(&seconds, &reading.local);
  return reading;
}

std::string ClockReading::format(const char* pattern) const {
  char buffer[64];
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
