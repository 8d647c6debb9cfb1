// A fixed reading of the local clock, for tests whose texts and keys depend on the time.
#pragma once

#include <chrono>
#include <ctime>

#include "calendar/calendar.hpp"

namespace quillmere::testing {

inline calendar::ClockReading local_clock_reading(int year, int month, int day, int hour,
                                                  int minute, int second, int millisecond) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return calendar::ClockReading::at(std::chrono::system_clock::from_time_t(std::mktime(&local)) +
                                    std::chrono::milliseconds(millisecond));
}

}  // namespace quillmere::testing
